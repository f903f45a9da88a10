#include <gtest/gtest.h>

#include "tests/support/testEnv.h"

namespace {

// Every test starts in an empty home, whatever ran before it.
class FreshHome : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { vt::test::EmptyHome(); }
};

}  // namespace

int main(int argc, char** argv) {
  vt::test::PinEnvironment();
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new FreshHome);
  return RUN_ALL_TESTS();
}

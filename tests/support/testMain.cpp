#include <gtest/gtest.h>

#include "tests/support/testEnv.h"

int main(int argc, char** argv) {
  vt::test::PinEnvironment();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// One owner for a descriptor: it is closed when its last owner goes, never
// twice, and not at all once handed over.
#include "platform/pUniqueFd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace vt::platform {
namespace {

// Whether the write end of a pipe is closed: its read end then reads the end.
bool WriterGone(int readEnd) {
  char c = 0;
  return ::read(readEnd, &c, 1) == 0;
}

TEST(UniqueFd, ClosesWhatItHoldsWhenItsOwnerGoes) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const UniqueFd reader(p[0]);
  {
    UniqueFd writer(p[1]);
    UniqueFd moved(std::move(writer));
    EXPECT_FALSE(writer);
    EXPECT_EQ(moved.Get(), p[1]);
    UniqueFd assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved);
    ASSERT_EQ(::write(assigned.Get(), "x", 1), 1);
  }
  char c = 0;
  ASSERT_EQ(::read(reader.Get(), &c, 1), 1);
  EXPECT_TRUE(WriterGone(reader.Get()));
}

TEST(UniqueFd, ReleaseHandsItOverAndResetAndCloseEndIt) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const UniqueFd reader(p[0]);
  int raw = -1;
  {
    UniqueFd writer(p[1]);
    raw = writer.Release();
    EXPECT_FALSE(writer);
  }
  EXPECT_EQ(::write(raw, "x", 1), 1) << "a released descriptor stays open";
  UniqueFd again(raw);
  char c = 0;
  ASSERT_EQ(::read(reader.Get(), &c, 1), 1);
  EXPECT_TRUE(again.Close());
  EXPECT_FALSE(again);
  EXPECT_TRUE(again.Close()) << "nothing held: nothing to fail";
  EXPECT_TRUE(WriterGone(reader.Get()));

  int q[2];
  ASSERT_EQ(::pipe(q), 0);
  UniqueFd other(q[0]);
  other.Reset(q[1]);  // the read end goes, the write end is held
  EXPECT_EQ(::fcntl(q[0], F_GETFD), -1);
  EXPECT_EQ(other.Get(), q[1]);
  EXPECT_NE(::fcntl(q[1], F_GETFD), -1);
}

}  // namespace
}  // namespace vt::platform

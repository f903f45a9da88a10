// Files named for reading: only regular files are opened, and text echoed
// from them is shown with control and non-UTF-8 bytes escaped.
#include "platform/pInputFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/testEnv.h"

namespace vt::platform {
namespace {

// Each case pairs an input with the expected output: whole, valid UTF-8 sequences stay as they
// are, and every other byte becomes \xHH in upper-case hex. That covers control bytes, C1
// controls, overlong forms, surrogates, code points past U+10FFFF and cut-short sequences, while
// the NBSP, a non-control character in the same C2 range, stays.
TEST(PrintableText, KeepsUtf8AndEscapesTheRest) {
  struct Case {
    std::string in, out;
  };
  // The NUL case is built with an explicit length of 10 so the zero byte stays inside the input.
  for (const Case& c : {
           Case{"plain ASCII", "plain ASCII"},
           Case{"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x92\xBF", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x92\xBF"},
           Case{"tab\there\r\n", "tab\\x09here\\x0D\\x0A"},
           Case{"\x1B[2J\x7F", "\\x1B[2J\\x7F"},
           Case{"C1 \xC2\x9B and NBSP \xC2\xA0", "C1 \\xC2\\x9B and NBSP \xC2\xA0"},
           Case{"overlong \xC0\xAF \xE0\x80\xAF", "overlong \\xC0\\xAF \\xE0\\x80\\xAF"},
           Case{"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
           Case{"past U+10FFFF \xF4\x90\x80\x80", "past U+10FFFF \\xF4\\x90\\x80\\x80"},
           Case{"cut short \xE6\x97", "cut short \\xE6\\x97"},
           Case{std::string("nul \0 byte", 10), "nul \\x00 byte"},
       })
    EXPECT_EQ(PrintableText(c.in), c.out) << c.in;
}

TEST(InputFile, OnlyRegularFilesAreOpenedAndTheOthersNamed) {
  test::TempDir dir;
  test::WriteTextFile(dir / "file", "12345");
  std::string error;
  const TInputFile file = OpenInputFile((dir / "file").string(), error);
  // fd is tested as a boolean; the size comes back with the open.
  ASSERT_TRUE(file.fd) << error;
  EXPECT_EQ(file.size, 5u);

  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The link to /dev/null is expected to be reported as a character device, so the check follows
  // it.
  std::filesystem::create_symlink("/dev/null", dir / "null");
  struct Case {
    std::string path, said;
  };
  // Each path is refused both by the open and by the check, with the error naming the path and
  // then its kind; a missing path gets the system's message after a colon.
  for (const Case& c : {Case{(dir / "fifo").string(), " is a FIFO (named pipe), not a file"},
                        Case{dir.path().string(), " is a folder, not a file"},
                        Case{(dir / "null").string(), " is a character device, not a file"},
                        Case{(dir / "missing").string(), ": No such file or directory"}}) {
    EXPECT_FALSE(OpenInputFile(c.path, error).fd) << c.path;
    EXPECT_NE(error.find(c.path + c.said), std::string::npos) << error;
    EXPECT_FALSE(IsInputFile(c.path, error)) << c.path;
  }

  std::string text;
  // A bound of 5 admits the 5-byte file, and 4 refuses it, with the description given ending the
  // error.
  EXPECT_TRUE(ReadBoundedFile((dir / "file").string(), 5, "a list", text, error)) << error;
  EXPECT_EQ(text, "12345");
  EXPECT_FALSE(ReadBoundedFile((dir / "file").string(), 4, "a list", text, error));
  EXPECT_EQ(error, (dir / "file").string() + " is too large to be a list");
}

}  // namespace
}  // namespace vt::platform

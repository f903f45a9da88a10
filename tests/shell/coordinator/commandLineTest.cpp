// How the program reads its command line: the options, in any order, before
// the disc images; the access switch only while no image is named; "--"
// making every word after it an image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/coordinator/CommandLine.h"

namespace vt {
namespace {

struct LineCase {
  const char* name;
  std::vector<std::string> args;
  bool listDrives;
  std::string accessSwitch;
  std::vector<std::string> images;
  std::string error;
};

class CommandLineParse : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLineParse, TellsOptionsFromImages) {
  const LineCase& c = GetParam();
  const TCommandLine line = ParseCommandLine(c.args);
  EXPECT_EQ(line.listDrives, c.listDrives);
  EXPECT_EQ(line.accessSwitch, c.accessSwitch);
  EXPECT_EQ(line.images, c.images);
  EXPECT_EQ(line.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, CommandLineParse,
    testing::Values(
        LineCase{"SwitchThenListing", {"/ASPI", "--list-drives", "x.iso"}, true, "/ASPI", {"x.iso"}, ""},
        LineCase{"ListingThenSwitch", {"--list-drives", "/default", "x.iso"}, true, "/default", {"x.iso"}, ""},
        // After an image, "/ASPI" is a file at the root of the file system.
        LineCase{"SwitchWordAfterAnImage", {"x.iso", "/ASPI"}, false, "", {"x.iso", "/ASPI"}, ""},
        LineCase{"SlashAloneIsAnImage", {"/"}, false, "", {"/"}, ""},
        LineCase{"OptionAfterAnImage", {"x.iso", "--list-drives"}, true, "", {"x.iso"}, ""},
        LineCase{"DashesEndTheOptions", {"--", "--help", "-x.iso"}, false, "", {"--help", "-x.iso"}, ""},
        LineCase{"UnknownOption", {"--bogus", "x.iso", "-q"}, false, "", {"x.iso"}, "unknown option: --bogus"},
        LineCase{"Nothing", {}, false, "", {}, ""}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vt

/*
 * Builds the command line for an ISO image tool and runs it. Each option setter appends its words
 * to options_ and returns the builder, so calls chain in the order the options will appear.
 * Command puts the tool, then -quiet unless Talkative was called, then the options, then -o with
 * the image and the tree. Made runs that command and turns a nonzero exit into a failure naming
 * it. Make turns the result into the image's path or an empty string.
 */
#include "tests/support/isoImage.h"

#include "tests/support/testEnv.h"

namespace vt::test {

IsoImage::IsoImage(const std::filesystem::path& tree, const std::filesystem::path& image)
    : tree_(tree.string()), image_(image.string()) {}

IsoImage& IsoImage::Session(int64_t last, int64_t next) {
  // For example, Session(0, 640) appends -C and then 0,640.
  return Option("-C", std::to_string(last) + "," + std::to_string(next));
}

IsoImage& IsoImage::Option(const std::string& option) {
  options_.push_back(option);
  return *this;
}

IsoImage& IsoImage::Option(const std::string& option, const std::string& argument) {
  options_.push_back(option);
  options_.push_back(argument);
  return *this;
}

IsoImage& IsoImage::Options(const std::vector<std::string>& options) {
  options_.insert(options_.end(), options.begin(), options.end());
  return *this;
}

IsoImage& IsoImage::Xorriso() {
  tool_ = {"xorriso", "-as", "mkisofs"};
  return *this;
}

IsoImage& IsoImage::Tool(const std::string& program) {
  tool_ = {program};
  return *this;
}

IsoImage& IsoImage::Talkative() {
  quiet_ = false;
  return *this;
}

std::vector<std::string> IsoImage::Command() const {
  std::vector<std::string> argv = tool_;
  if (quiet_) argv.push_back("-quiet");
  argv.insert(argv.end(), options_.begin(), options_.end());
  argv.insert(argv.end(), {"-o", image_, tree_});
  return argv;
}

testing::AssertionResult IsoImage::Made() const {
  const std::vector<std::string> argv = Command();
  const CommandResult r = Run(argv);
  if (r.exitCode == 0) return testing::AssertionSuccess();
  std::string line;
  // Joins the words with single spaces, so the failure shows the command as it would be typed.
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
  return testing::AssertionFailure() << line << " ended with " << r.exitCode << ": " << r.err;
}

std::string IsoImage::Make() const {
  const testing::AssertionResult made = Made();
  if (made) return image_;
  // Without the tool the test skips itself (VT_REQUIRE_TOOL), maybe after
  // its fixture asked for the image.
  if (HaveTool(tool_.front())) ADD_FAILURE() << made.message();
  return {};
}

}  // namespace vt::test

#pragma once
// ISO 9660 images for the tests, made by genisoimage (or xorriso in its
// mkisofs mode) from a folder: the options the tests use, by name, in the
// order they are given, and the tool's own words when it fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vt::test {

// IsoImage(tree, image).Joliet().Label("DISC").Make() runs
//   genisoimage -quiet -J -V DISC -o IMAGE TREE
// Each option lands on the command line where it was given.
class IsoImage {
 public:
  IsoImage(const std::filesystem::path& tree, const std::filesystem::path& image);

  IsoImage& Joliet() { return Option("-J"); }
  IsoImage& JolietLong() { return Option("-joliet-long"); }  // names of up to 103 characters
  IsoImage& RockRidge() { return Option("-R"); }
  IsoImage& Udf() { return Option("-udf"); }                 // a UDF bridge
  IsoImage& Label(const std::string& volumeId) { return Option("-V", volumeId); }
  IsoImage& Publisher(const std::string& text) { return Option("-publisher", text); }
  IsoImage& Preparer(const std::string& text) { return Option("-p", text); }
  IsoImage& Hidden(const std::string& name) { return Option("-hidden", name); }  // left out of the primary tree
  IsoImage& Utf8Names() { return Option("-input-charset", "utf-8"); }
  // A session that starts at `next`, after a disc whose last session starts
  // at `last` (-C last,next); with After, it carries the earlier one's tree on.
  IsoImage& Session(int64_t last, int64_t next);
  IsoImage& After(const std::filesystem::path& previous) { return Option("-M", previous.string()); }
  // Any other option of the tool, with its arguments.
  IsoImage& Option(const std::string& option);
  IsoImage& Option(const std::string& option, const std::string& argument);
  IsoImage& Options(const std::vector<std::string>& options);
  // xorriso -as mkisofs in place of genisoimage.
  IsoImage& Xorriso();
  // Another program that takes genisoimage's options (pycdlib-genisoimage).
  IsoImage& Tool(const std::string& program);
  // Without -quiet.
  IsoImage& Talkative();

  // Runs the tool: success, or a failure naming the command and holding what
  // it printed. ASSERT_TRUE(IsoImage(...).Made()).
  testing::AssertionResult Made() const;
  // Runs the tool: the image's path, or, having failed the test with the
  // tool's words, an empty string (also, without failing, when the tool is
  // not installed: the test skips itself with VT_REQUIRE_TOOL).
  std::string Make() const;
  // The command line the image is made with.
  std::vector<std::string> Command() const;

 private:
  std::vector<std::string> tool_{"genisoimage"};
  std::vector<std::string> options_;
  bool quiet_ = true;
  std::string tree_, image_;
};

}  // namespace vt::test

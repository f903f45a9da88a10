// The file-system session report: the unreadable-folder entries and the
// descriptor lines of the file-system result window.
#include <gtest/gtest.h>

#include "operations/dFSReport.h"

namespace vt {
namespace {

TEST(FileSystemSessionReport, UnreadableFolderEntries) {
  TFileSystemSessionReport r;
  r.AddUnreadableFolder(275, "D:\\DATA\\");
  r.AddUnreadableFolder(123456789, "D:\\X\\");
  r.UnreadableFolders.push_back("12345678");
  r.UnreadableFolders.push_back("0000x275D:\\");
  EXPECT_EQ(r.UnreadableFolders[0], "00000275D:\\DATA\\");
  EXPECT_EQ(r.UnreadableFolderCount(), 4);
  EXPECT_EQ(r.GetUnreadableFolderSector(0), 275);
  EXPECT_EQ(r.GetUnreadableFolderPath(0), "D:\\DATA\\");
  // Nine digits are stored whole; the sector read back is the first eight.
  EXPECT_EQ(r.UnreadableFolders[1], "123456789D:\\X\\");
  EXPECT_EQ(r.GetUnreadableFolderSector(1), 12345678);
  EXPECT_EQ(r.GetUnreadableFolderSector(2), -1);
  EXPECT_EQ(r.GetUnreadableFolderPath(2), "");
  EXPECT_EQ(r.GetUnreadableFolderSector(3), -1);
  EXPECT_EQ(r.GetUnreadableFolderSector(4), -1);
  EXPECT_EQ(r.GetUnreadableFolderPath(-1), "");
}

TEST(FileSystemSessionReport, DescriptorLines) {
  TFileSystemSessionReport r;
  EXPECT_FALSE(r.HasPrimary());
  EXPECT_FALSE(r.HasJoliet());
  r.Primary.DescriptorType = 1;
  r.Primary.VolumeId.Assign("  LABEL \x01");
  r.Primary.VolumeSpaceSize = 1234;
  r.Primary.VolumeSpaceSizeBE = 4321;
  r.Primary.CreationDate = {101, 2, 3, 4, 5, 6, 0};
  std::vector<std::string> lines;
  r.FormatDescriptor(true, &lines);
  ASSERT_EQ(lines.size(), 23u * 2 + 4 + 6 * 2);
  EXPECT_EQ(lines[0], "Volume ID:");
  EXPECT_EQ(lines[1], "LABEL");
  EXPECT_EQ(lines[4], "Volume size:");
  EXPECT_EQ(lines[5], "1234");
  EXPECT_EQ(lines[38], "Volume created:");
  EXPECT_FALSE(lines[39].empty());
  EXPECT_NE(lines[39], "\"Date is not set\"");
  EXPECT_EQ(lines[41], "\"Date is not set\"");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 46, lines.begin() + 50),
            (std::vector<std::string>{" ", " ", "Big-endian format fields:", " "}));
  EXPECT_EQ(lines[50], "Volume size:");
  EXPECT_EQ(lines[51], "4321");

  // A session without a Joliet descriptor lists zeros and empty texts.
  r.FormatDescriptor(false, &lines);
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[5], "0");
  EXPECT_EQ(lines[39], "\"Date is not set\"");
  r.FormatDescriptor(true, nullptr);
}

}  // namespace
}  // namespace vt

/*
 * Tests the large and small shell icon lists and the drives list. The predefined kinds load from
 * the Qt resources at widths of 32 and 16 pixels. Lookups by key ignore case, and an entry that
 * one list adds shows up in the other list at the same index. A drives list built from root paths
 * maps each absolute path to the deepest root that contains it.
 */
#include "foundation/ui/kImgList.h"

#include <QImage>
#include <gtest/gtest.h>

#include "foundation/kMsgService.h"

namespace vt {
namespace {

TEST(ShellIcons, PredefinedKindsComeFromTheResources) {
  TScriptedMessageService script;  // a missing resource would report a fatal error
  TShellIcons& large = ShellIconsLarge();
  TShellIcons& small = ShellIconsSmall();
  // No message was asked of the scripted service while the two lists loaded, so every predefined
  // resource was found.
  EXPECT_TRUE(script.asked.empty());
  ASSERT_GE(large.Count(), int(siPredefinedCount));
  for (int i = 0; i < siPredefinedCount; ++i) {
    EXPECT_EQ(large.Pixmap(i).width(), 32) << i;
    EXPECT_EQ(small.Pixmap(i).width(), 16) << i;
  }
  // Each kind's picture is its own resource's, in either list, whichever is
  // asked for first (they are read when first asked for).
  const struct {
    int kind;
    const char* resource;
  } pictures[] = {{siNoDisc, "SHELLVOLUMEEMPTY"}, {siDataCD, "SHELLVOLUMEDATA"}, {siImage, "SHELLVOLUMEIMAGE"},
                  {siInvalidFile, "SHELLINVALIDFILE"}};
  for (const auto& p : pictures) {
    for (const auto& [list, suffix] : {std::pair{&large, "L"}, std::pair{&small, "S"}}) {
      // For example, SHELLVOLUMEDATA with suffix L opens ":/vantorel/SHELLVOLUMEDATAL.png".
      const QImage expected(QStringLiteral(":/vantorel/%1%2.png").arg(p.resource, suffix));
      ASSERT_FALSE(expected.isNull()) << p.resource;
      // The picture is converted to the expected image's format, so the comparison is of pixels
      // and not of storage format.
      EXPECT_EQ(list->Pixmap(p.kind).toImage().convertToFormat(expected.format()), expected) << p.resource << suffix;
    }
  }
  // Two different kinds give different pictures, so the list does not show one image for every
  // kind.
  EXPECT_NE(small.Pixmap(siNoDisc).toImage(), small.Pixmap(siDataCD).toImage());
  EXPECT_EQ(large.GetIconIndex("?DATACD"), siDataCD);
  EXPECT_EQ(small.GetIconIndex("?datacd"), siDataCD);
  EXPECT_EQ(large.GetTypeName(siImage), "Short CD/DVD Image");
  EXPECT_EQ(large.GetTypeName(siInvalidFile), "Inaccessible File");
  const int before = large.Count();
  EXPECT_EQ(large.GetIconIndex("?NOSUCHKIND"), -1);
  EXPECT_EQ(large.GetIconIndex("Track01.cda"), siAudioTrack);
  EXPECT_EQ(small.GetIconIndex("TRACK12.CDA"), siAudioTrack);
  EXPECT_EQ(large.Count(), before);
  // An index below zero or at Count gives an empty type name.
  EXPECT_EQ(large.GetTypeName(-1), "");
  EXPECT_EQ(large.GetTypeName(large.Count()), "");
}

TEST(ShellIcons, AddedEntriesStayInStepAndAreShared) {
  TShellIcons& large = ShellIconsLarge();
  TShellIcons& small = ShellIconsSmall();
  const int txt = large.GetIconIndex("/tmp/readme.TXT");
  const int count = large.Count();
  EXPECT_EQ(small.GetIconIndex("/other/notes.txt"), txt);
  EXPECT_EQ(large.Count(), count);
  EXPECT_EQ(small.Count(), large.Count());
  // Keys compare without case; the entry keeps the case of whoever asked first.
  EXPECT_EQ(QString::fromStdString(ShellIconKey(txt)).toLower(), "..txt");
  EXPECT_FALSE(large.GetTypeName(txt).empty());

  // A file without an extension gets the key ".".
  const int bare = large.GetIconIndex("/tmp/Makefile");
  EXPECT_EQ(ShellIconKey(bare), ".");
  // Every path ending in a slash shares the "$FOLDER" entry.
  const int folder = large.GetIconIndex("/tmp/some/folder/");
  EXPECT_EQ(ShellIconKey(folder), "$FOLDER");
  EXPECT_EQ(large.GetIconIndex("/usr/share/"), folder);
  const int root = large.GetIconIndex("/");
  EXPECT_EQ(large.GetTypeName(root), "File System");
  EXPECT_NE(root, folder);
  const int n = large.Count();
  EXPECT_EQ(large.GetIconIndex("/"), root);  // asked once
  EXPECT_EQ(large.Count(), n);
  EXPECT_EQ(small.Count(), large.Count());
}

TEST(DrivesList, RootsCaptionsAndIndexOfPath) {
  TStdDrivesList list({"/", "/srv/data/", "/srv/data/inner"});
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetRootPath(1), "/srv/data");
  EXPECT_EQ(list.GetRootPath(3), "");
  EXPECT_EQ(list.IndexOfPath("/srv/data/x/"), 1);
  EXPECT_EQ(list.IndexOfPath("/srv/data"), 1);
  // "/srv/database/" does not match the root "/srv/data" without a boundary after it, so it falls
  // back to "/" at index 0.
  EXPECT_EQ(list.IndexOfPath("/srv/database/"), 0);  // a component boundary counts
  // When roots nest, the deepest one that matches wins.
  EXPECT_EQ(list.IndexOfPath("/srv/data/inner/y"), 2);
  EXPECT_EQ(list.IndexOfPath(""), -1);
  EXPECT_EQ(list.IndexOfPath("relative/path"), -1);
  EXPECT_EQ(list.GetCaption(0), "File System");
  EXPECT_EQ(list.GetImageIndex(7), -1);
  EXPECT_EQ(ShellIconKey(list.GetImageIndex(-1)), "?CSIDL_DRIVES");

  // With removable and fixed drives, "/" comes first. Here a CD-ROM-only request gives no drives.
  auto std = CreateStdDrivesList({kDriveRemovable, kDriveFixed});
  ASSERT_GE(std->GetCount(), 1);
  EXPECT_EQ(std->GetRootPath(0), "/");
  EXPECT_EQ(CreateStdDrivesList({kDriveCDROM})->GetCount(), 0);
}

}  // namespace
}  // namespace vt

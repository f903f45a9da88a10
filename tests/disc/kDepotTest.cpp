// The image depot routines: short image names, temporary folders, emptying
// folders without following links, and folder-id helpers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "disc/model/kDepot.h"
#include "tests/support/stdRegex.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& file) {
  const auto bytes = test::ReadFileBytes(file);
  return std::string(bytes.begin(), bytes.end());
}

TEST(ImageDepot, ImageFileNames) {
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {
      {"disc.cdi", true}, {"A.CDI", true}, {"/images/x.y.Cdi", true}, {".CDI", false},
      {"disc.cdix", false}, {"disc.cd", false}, {"/images/", false}, {"/images/.cdi", false},
      {"", false}, {"cdi", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsImageFileName(c.path), c.ok) << c.path;
  // What saves of earlier versions left beside the images while they ran.
  const struct {
    const char* name;
    bool ok;
  } temporaries[] = {{".MY_DISC.CDI.a1B2c3", true}, {".x.cdi.ABCDEF", true}, {"MY_DISC.CDI.a1B2c3", false},
                     {".MY_DISC.CDI.a1B2c", false}, {".MY_DISC.ISO.a1B2c3", false}, {".MY_DISC.CDI.a1-2c3", false},
                     {"..CDI.a1B2c3", false}};
  for (const auto& t : temporaries) EXPECT_EQ(IsLegacyImageTemporary(t.name), t.ok) << t.name;
}

TEST(ImageDepot, ChooseImageFileNameByMode) {
  test::TempDir dir;
  const std::string folder = dir.path().string() + "/";
  TScriptedMessageService boxes;
  std::string name;

  ChooseImageFileName(nullptr, "MY_DISC", folder, name, 0);
  EXPECT_EQ(name, folder + "MY_DISC.CDI");
  test::WriteTextFile(dir / "MY_DISC.CDI", "x");
  ChooseImageFileName(nullptr, "MY_DISC", folder, name, 0);
  EXPECT_EQ(name, "");
  ASSERT_EQ(boxes.asked.size(), 1u);
  EXPECT_EQ(boxes.asked[0].request.msg, "Invalid image file name: " + folder +
                                            "MY_DISC.CDI^^Please check the file name and try again");
  EXPECT_EQ(boxes.asked[0].request.helpContext, 469);

  // A label is a name from the disc: it cannot lead out of the images folder.
  ChooseImageFileName(nullptr, "../../etc/x", folder, name, 0);
  EXPECT_EQ(fs::path(name).parent_path(), dir.path());

  ChooseImageFileName(nullptr, "MY_DISC", folder, name, 1);
  EXPECT_TRUE(std::regex_match(name, std::regex(folder + R"(CDIM\d{1,4}\.CDI)"))) << name;

  TImageSaveDialogRequest seen;
  SetImageSaveDialog([&](const TImageSaveDialogRequest& r) {
    seen = r;
    return r.initialFolder + "chosen.cdi";
  });
  ChooseImageFileName(nullptr, "LBL", folder, name, 2);
  EXPECT_EQ(name, folder + "chosen.cdi");
  EXPECT_EQ(seen.title, "Enter Image file name for CD(DVD): LBL");
  SetImageSaveDialog([](const TImageSaveDialogRequest&) { return std::string(); });
  ChooseImageFileName(nullptr, "LBL", folder, name, 2);
  EXPECT_EQ(name, "");
  SetImageSaveDialog(nullptr);
  EXPECT_EQ(boxes.asked.size(), 2u);
}

// Working folders are made as mkdtemp makes them: private, in one step, under
// a name nobody holds; a folder whose every "TMPn" name another user took in
// advance still gets one, and a search that cannot succeed ends.
TEST(ImageDepot, TempFoldersAndWritableProbe) {
  test::TempDir dir;
  // A file holds a name as much as a folder does, and goes faster again.
  for (int n = 0; n < 99999; ++n)
    ::close(::open((dir / ("TMP" + std::to_string(n))).c_str(), O_CREAT | O_WRONLY, 0600));
  const std::string made = MakeTempFolder(dir.path().string());
  EXPECT_TRUE(std::regex_match(made, std::regex(dir.path().string() + R"(/TMP[0-9A-Za-z]{6}/)"))) << made;
  struct stat st {};
  ASSERT_EQ(::lstat(made.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(MakeTempFolder(dir.path().string()), made);
  EXPECT_EQ(MakeTempFolder((dir / "missing").string()), "");
  EXPECT_EQ(MakeTempFolder("/" + std::string(4090, 'a')), "");

  test::TempDir probed;
  test::WriteTextFile(probed / "keep.cdi", "old");
  EXPECT_TRUE(IsFolderWritable((probed / "keep.cdi").string()));
  EXPECT_EQ(ReadText(probed / "keep.cdi"), "old");
  EXPECT_TRUE(IsFolderWritable((probed / "new.cdi").string()));
  EXPECT_FALSE(fs::exists(probed / "new.cdi"));
  EXPECT_EQ(std::distance(fs::directory_iterator(probed.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(IsFolderWritable((dir / "missing" / "x.cdi").string()));
  EXPECT_FALSE(IsFolderWritable(""));
  if (::geteuid() != 0) {
    fs::create_directory(dir / "ro");
    ::chmod((dir / "ro").c_str(), 0500);
    EXPECT_FALSE(IsFolderWritable((dir / "ro" / "x.cdi").string()));
    ::chmod((dir / "ro").c_str(), 0700);
  }
}

// A working folder renamed away, with a link to other files put under its
// name: it is no longer used, the files behind the link stay, and the folder
// made is emptied where it went. A link given for a folder to empty is not
// entered at all.
TEST(ImageDepot, AWorkingFolderIsOnlyEverTheFolderMade) {
  test::TempDir dir;
  const fs::path docs = dir / "docs";
  fs::create_directories(docs);
  test::WriteTextFile(docs / "letter.txt", "dear");
  TWorkingFolder folder;
  ASSERT_TRUE(folder.Make(dir.path().string()));
  const std::string made = folder.Path();
  ASSERT_EQ(made.back(), '/');
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(folder.IsIntact());
  test::WriteTextFile(made + "Track01.wav", "x");

  const std::string name = made.substr(0, made.size() - 1);
  fs::rename(name, name + ".away");
  fs::create_directory_symlink(docs, name);
  EXPECT_FALSE(folder.IsIntact());
  EXPECT_TRUE(folder.Empty());
  EXPECT_TRUE(fs::is_empty(name + ".away"));
  folder.Remove();
  EXPECT_EQ(folder.Path(), "");
  EXPECT_EQ(ReadText(docs / "letter.txt"), "dear");
  EXPECT_TRUE(fs::is_symlink(name));
  EXPECT_TRUE(fs::is_directory(name + ".away"));

  // Intact, it goes with what it holds.
  ASSERT_TRUE(folder.Make(dir.path().string()));
  const std::string again = folder.Path();
  test::WriteTextFile(again + "Track02.wav", "y");
  folder.Remove();
  EXPECT_FALSE(fs::exists(again));
}

TEST(ImageDepot, FileSizeAndFolderIdHelpers) {
  test::TempDir dir;
  test::WriteTextFile(dir / "f", std::string(70000, 'x'));
  const int fd = ::open((dir / "f").c_str(), O_RDONLY);
  EXPECT_EQ(GetFileSize64(fd), 70000);
  ::close(fd);
  EXPECT_EQ(GetFileSize64(-1), -1);

  uint16_t volume = 0, node = 0;
  SplitFolderId(0x00030007, volume, node);
  EXPECT_EQ(volume, 3);
  EXPECT_EQ(node, 7);

  TFileCollection c;
  for (TFolderId parent : {0x00010002, 0x00010002, 0x00020000, 0x00010005}) {
    TDirRecordEx* r = c.Files().AppendRecord();
    ClearRecord(*r);
    r->ParentId = parent;
  }
  const int32_t items[] = {0, 1, 2, 3};
  EXPECT_EQ(CommonParentId(&c, items, 1), 0x00010002);
  EXPECT_EQ(CommonParentId(&c, items, 2), 0x00010002);
  EXPECT_EQ(CommonParentId(&c, items, 3), kNoFolderId);
  EXPECT_EQ(CommonParentId(&c, items, 0), kNoFolderId);
  EXPECT_EQ(CommonParentId(nullptr, items, 2), kNoFolderId);

  std::vector<int32_t> result = {42};
  int32_t count = 1;
  SelectItemsOfVolume(0x0001FFFF, &c, items, 4, result, count);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(result, (std::vector<int32_t>{42, 0, 1, 3}));
}

}  // namespace
}  // namespace vt

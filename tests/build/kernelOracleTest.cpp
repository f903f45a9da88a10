// Every byte a copy or a rescue writes is the file's own, as Linux's own
// readers read it. In the guest of the real-drives rig (qemuRig.h), Debian's
// kernel writes seeded trees through its udf driver into volumes that
// mkudffs made (three revisions, four media types): files of 0 bytes to a
// megabyte and more, many small enough to be embedded in their entries,
// appends, truncations that shrink and that leave holes, hard links,
// renames, deletions and names of up to 255 bytes as UDF records them (254
// letters and the compression byte). It reads them back, and
// ISO images of genisoimage and xorriso (Joliet, levels 1 to 4, a file in
// several extents) through its isofs driver. discprobe then copies each
// whole disc, a selection of its large and small files and rescues it, in
// the guest through QEMU's drives and on the host through an emulated
// drive, and every file it writes must be the kernel's bytes, under the
// kernel's name (cut to the 130 characters the program keeps of a name).
// Skipped, with the reason, where QEMU cannot start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/build/qemuRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;
using Bytes = std::vector<uint8_t>;

// Limits for the boots: generous for a loaded two-core machine, never a timing.
constexpr double kBootLimit = 280;
// The most characters the program keeps of a name.
constexpr size_t kNameChars = 130;
// The bytes the guest's files are cut from.
constexpr size_t kPoolBytes = 3 * 1024 * 1024;

// --- Listings --------------------------------------------------------------------

// One file of a listing: its size and SHA-256.
struct Listed {
  long long size = -1;
  std::string sha;
  bool operator==(const Listed& o) const { return size == o.size && sha == o.sha; }
};
// Path below the volume's root -> file.
using Listing = std::map<std::string, Listed>;

std::ostream& operator<<(std::ostream& out, const Listed& l) { return out << l.size << " " << l.sha.substr(0, 12); }

// The guest's lines "SIZE SHA256 ./PATH".
Listing ParseListing(const std::string& text) {
  Listing out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t a = line.find(' '), b = line.find(' ', a + 1);
    if (a == std::string::npos || b == std::string::npos || line.compare(b + 1, 2, "./") != 0) continue;
    out[line.substr(b + 3)] = {std::stoll(line.substr(0, a)), line.substr(a + 1, b - a - 1)};
  }
  return out;
}

// The same listing of a folder of the host.
Listing HostListing(const fs::path& top) {
  Listing out;
  std::vector<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(top))
    if (e.is_regular_file()) paths.push_back(fs::relative(e.path(), top).string());
  for (size_t from = 0; from < paths.size(); from += 200) {
    std::vector<std::string> argv = {"sha256sum", "--"};
    argv.insert(argv.end(), paths.begin() + long(from), paths.begin() + long(std::min(paths.size(), from + 200)));
    std::istringstream in(t::Run(argv, {}, top).out);
    for (std::string line; std::getline(in, line);) {
      if (line.size() < 67) continue;
      const std::string path = line.substr(66);
      out[path] = {(long long)fs::file_size(top / path), line.substr(0, 64)};
    }
  }
  return out;
}

// A name cut to the characters the program keeps of it (UTF-8).
std::string Kept(const std::string& name) {
  size_t chars = 0, at = 0;
  while (at < name.size() && chars < kNameChars) {
    const auto c = static_cast<unsigned char>(name[at]);
    at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++chars;
  }
  return name.substr(0, std::min(at, name.size()));
}

// What a copy of a volume the kernel lists so writes: each name of a path
// cut as the program cuts it; `fold` lower-cases names (ISO 9660 names the
// kernel maps so, a trailing dot left out).
std::string Expected(const std::string& path, bool fold) {
  std::string out;
  for (size_t from = 0; from <= path.size();) {
    size_t to = path.find('/', from);
    if (to == std::string::npos) to = path.size();
    std::string part = Kept(path.substr(from, to - from));
    if (fold) {
      std::transform(part.begin(), part.end(), part.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      if (part.size() > 1 && part.back() == '.') part.pop_back();
    }
    out += (out.empty() ? "" : "/") + part;
    from = to + 1;
  }
  return out;
}

Listing Folded(const Listing& l, bool fold) {
  Listing out;
  for (const auto& [path, f] : l) out[Expected(path, fold)] = f;
  return out;
}

// A copy (or rescue) of the files the kernel lists as `kernel` wrote `got`:
// every one of them, byte for byte, and nothing else.
void ExpectSameFiles(const Listing& kernel, const Listing& got, bool fold) {
  const Listing expected = Folded(kernel, false), written = Folded(got, fold);
  for (const auto& [path, f] : expected) {
    const auto it = written.find(path);
    if (it == written.end())
      ADD_FAILURE() << "not written: " << path << " (" << f << ")";
    else
      EXPECT_EQ(it->second, f) << "not the kernel's bytes: " << path;
  }
  for (const auto& [path, f] : written)
    if (!expected.count(path)) ADD_FAILURE() << "none of the kernel's files: " << path << " (" << f << ")";
}

// The files of a listing a selection takes: the large and the small ones,
// which the copy reads in disc order, a large file before small ones, and
// none of a path so long that the program may cut a name of it (it selects
// by the names it lists). The guest's script takes the same (kSelects).
std::vector<std::string> Selection(const Listing& kernel) {
  std::vector<std::string> picked;
  for (const auto& [path, f] : kernel)
    if ((f.size >= 160 * 1024 || f.size < 2048) && path.size() + 2 <= 120) picked.push_back(path);
  return picked;
}
// The guest's lines of the selection, from the files below /tmp/m.
const char* const kSelects =
    "(cd /tmp/m && find . -type f | sort | while IFS= read -r f; do s=$(stat -c %s \"$f\"); "
    "[ $s -ge 163840 -o $s -lt 2048 ] && [ ${#f} -le 120 ] && echo \"${f#./}\"; done) >/tmp/selection.";

// --- Seeded trees ----------------------------------------------------------------

// Names as users give them: words, blanks, accented and other letters, and
// now and then a long one; each unique by its number in its first bytes.
std::string MakeName(std::mt19937& rng, int number, size_t longest) {
  static const char* const kWords[] = {"report", "Photo", "data", "My Documents", "été", "naïve",
                                       "日本語", "файл", "notes 2024", "a-b_c", "Quarterly", "x"};
  static const char* const kExtensions[] = {".txt", ".bin", ".jpg", "", ".tar.gz", ".DOC"};
  std::string name = std::to_string(number) + " ";
  const int words = 1 + int(rng() % 3);
  for (int w = 0; w < words; ++w) name += std::string(w ? " " : "") + kWords[rng() % std::size(kWords)];
  if (longest > 130 && rng() % 6 == 0) {
    // Latin letters only: a UDF name of other letters is recorded in 16
    // bits a character, of which a name holds at most 127.
    static const char* const kLatin[] = {" report", " data", " été", " naïve", "Photo"};
    const size_t target = 131 + rng() % (longest - 130);
    name = std::to_string(number) + " ";
    while (name.size() < target) name += kLatin[rng() % std::size(kLatin)];
    // Cut on a character's start, within the limit.
    while (name.size() > target || (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80 ||
           static_cast<unsigned char>(name.back()) >= 0xC0)
      name.pop_back();
  }
  name += kExtensions[rng() % std::size(kExtensions)];
  return name;
}

// Sizes as discs hold them: many under 2 KB (embedded in their entries on
// UDF), then small, middling and large ones, one of a few megabytes; 2049
// and 2048 among them.
size_t MakeSize(std::mt19937& rng, int number) {
  if (number == 7) return 1500000 + rng() % 1000000;  // one of a few MB
  if (number % 11 == 3) return 2049;
  if (number % 13 == 5) return 2048;
  switch (rng() % 10) {
    case 0: case 1: case 2: case 3: return rng() % 2000;
    case 4: case 5: case 6: return 2000 + rng() % 60000;
    case 7: case 8: return 60000 + rng() % 240000;
    default: return 250000 + rng() % 450000;
  }
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// A shell command that writes `size` bytes of the pool into `path`.
std::string Fill(std::mt19937& rng, const std::string& path, size_t size, const char* how = ">") {
  const size_t from = 1 + rng() % (kPoolBytes - size);
  return "tail -c +" + std::to_string(from) + " /data/pool | head -c " + std::to_string(size) + " " + how + " " +
         Quoted(path) + "\n";
}

// The commands that make a seeded tree through a file system the kernel
// writes (run in its root), with the changes users make afterwards.
std::string TreeCommands(std::mt19937& rng, int files, size_t longest, bool changes) {
  std::vector<std::string> folders = {""};
  std::string sh;
  for (int d = 0; d < 4; ++d) {
    const std::string parent = folders[rng() % folders.size()];
    const std::string folder = parent + MakeName(rng, 900 + d, 60) + "/";
    folders.push_back(folder);
    sh += "mkdir -p " + Quoted(folder) + "\n";
  }
  std::vector<std::string> made;
  for (int f = 0; f < files; ++f) {
    const std::string path = folders[rng() % folders.size()] + MakeName(rng, f, longest);
    sh += Fill(rng, path, MakeSize(rng, f));
    made.push_back(path);
    if (rng() % 7 == 0) sh += "sync\n";
  }
  if (!changes) return sh;
  // A file of 2049 bytes written out, and a byte appended to it: Linux 6.1
  // may record 2,050 bytes with an extent of 2,049.
  sh += Fill(rng, "append 2049.bin", 2049) + "sync\n" + Fill(rng, "append 2049.bin", 1, ">>");
  for (int c = 0; c < files / 2; ++c) {
    const std::string& path = made[rng() % made.size()];
    switch (rng() % 6) {
      case 0:  // appends, small and large
        sh += Fill(rng, path, rng() % 2 ? 1 + rng() % 3000 : 1 + rng() % 200000, ">>");
        break;
      case 1:  // shrunk
        sh += "[ -f " + Quoted(path) + " ] && truncate -s " + std::to_string(rng() % 5000) + " " + Quoted(path) + "\n";
        break;
      case 2:  // grown: a hole
        sh += "[ -f " + Quoted(path) + " ] && truncate -s " + std::to_string(100000 + rng() % 400000) + " " +
              Quoted(path) + "\n";
        break;
      case 3: {  // a hard link, beside it, unique by its first bytes as every name is
        const size_t slash = path.rfind('/') + 1;  // 0 in the root
        const std::string link = path.substr(0, slash) + "link" + std::to_string(c) + " " + path.substr(slash);
        sh += "[ -f " + Quoted(path) + " ] && ln " + Quoted(path) + " " + Quoted(link) + "\n";
        break;
      }
      case 4: {  // renamed, perhaps into another folder
        const std::string to = folders[rng() % folders.size()] + MakeName(rng, 500 + c, 60);
        sh += "[ -f " + Quoted(path) + " ] && mv " + Quoted(path) + " " + Quoted(to) + "\n";
        made.push_back(to);
        break;
      }
      default:
        sh += "rm -f " + Quoted(path) + "\n";
    }
    if (rng() % 5 == 0) sh += "sync\n";
  }
  return sh;
}

// The guest's helpers: sections on the second serial port, the listing of
// a folder, the drive of a SCSI target and the disk of a serial, and
// discprobe's verbs on a drive with the files they wrote.
const char* const kGuestHelpers = R"SH(
exec 3>/dev/ttyS1
stty -F /dev/ttyS1 raw -echo
mkdir -p /tmp/m
section() { echo "@@begin $1" >&3; }
done_() { echo "@@stderr" >&3; [ -n "$2" ] && cat "$2" >&3; echo "@@status $1" >&3; }
listing() {
  (cd "$1" && find . -type f | sort | while IFS= read -r f; do
     echo "$(stat -c %s "$f") $(sha256sum "$f" | cut -d' ' -f1) $f"; done) >&3
}
cd_of() {
  for d in /sys/block/sr*; do
    case "$(readlink -f $d/device)" in */target*:0:$1/*) echo /dev/${d##*/} ;; esac
  done
}
disk_of() {
  for d in /sys/block/vd*; do [ "$(cat $d/serial)" = "$1" ] && echo /dev/${d##*/}; done
}
probe() {
  name=$1; shift
  rm -rf /tmp/d; mkdir -p /tmp/d
  section $name
  /vt/discprobe --answer yes "$@" >/dev/null 2>/tmp/err
  st=$?
  listing /tmp/d
  done_ $st /tmp/err
}
# The whole disc copied and rescued, and the files the kernel listed of
# which selection.$1 names the large and small ones.
verbs() {
  n=$1 node=$2
  probe guest.copy.$n $node copy /tmp/d
  probe guest.rescue.$n $node rescue /tmp/d
  set --
  while IFS= read -r p; do set -- "$@" "$p"; done </tmp/selection.$n
  probe guest.some.$n $node copy /tmp/d "$@"
}
)SH";

// What the host's discprobe writes of an image, its status and its words.
struct HostCopy {
  Listing files;
  int status = -1;
  std::string said;
};
HostCopy RunHost(const t::TempDir& dir, const std::vector<std::string>& args) {
  const fs::path out = dir / "host-out";
  fs::remove_all(out);
  fs::create_directories(out);
  std::vector<std::string> argv = {(t::BuildDir() / "discprobe").string(), "--answer", "yes", args[0], args[1],
                                   out.string()};
  argv.insert(argv.end(), args.begin() + 2, args.end());
  const auto r = t::Run(argv);
  return {HostListing(out), r.exitCode, r.out + r.err};
}

// The discprobe runs a volume is checked by, in the guest and on the host.
void ExpectCopiesAsTheKernelReads(const t::TempDir& dir, const t::Guest& guest, int i, const std::string& image,
                                  bool fold) {
  const std::string n = std::to_string(i);
  const t::GuestStep& read = guest.Step("kernel." + n);
  ASSERT_EQ(read.status, 0) << "the kernel did not read the volume: " << read.err << guest.Log();
  const Listing kernel = ParseListing(read.out);
  ASSERT_FALSE(kernel.empty());
  // A selected file is copied into the destination itself, as Send To
  // copies it; the names are unique by their numbers.
  std::vector<std::string> some = Selection(kernel);
  Listing selected;
  for (const std::string& p : some) selected[fs::path(p).filename().string()] = kernel.at(p);
  for (const auto& [verb, wanted] : std::vector<std::pair<std::string, const Listing*>>{
           {"copy", &kernel}, {"rescue", &kernel}, {"some", &selected}}) {
    SCOPED_TRACE(verb);
    const t::GuestStep& g = guest.Step("guest." + verb + "." + n);
    {
      SCOPED_TRACE("through QEMU's drive in the guest");
      EXPECT_GE(g.status, 0) << "not run";
      ExpectSameFiles(*wanted, ParseListing(g.out), fold);
      EXPECT_EQ(g.err.find("not reading"), std::string::npos) << g.err;
      EXPECT_EQ(g.err.find("unrecovered"), std::string::npos) << g.err;
    }
    SCOPED_TRACE("through an emulated drive on the host");
    std::vector<std::string> args = {image, verb == "some" ? "copy" : verb};
    if (verb == "some") args.insert(args.end(), some.begin(), some.end());
    const HostCopy h = RunHost(dir, args);
    ExpectSameFiles(*wanted, h.files, fold);
    EXPECT_EQ(h.said.find("not reading"), std::string::npos) << h.said;
    EXPECT_EQ(h.said.find("unrecovered"), std::string::npos) << h.said;
    // The copy and the rescue on both sides say the same, and end alike.
    EXPECT_EQ(g.status, h.status) << g.err << "\n---\n" << h.said;
    if (verb == "some") {
      EXPECT_EQ(h.status, 0) << h.said;
    }
  }
}

bool KernelOracleAvailable(std::string& why) {
  why = t::GuestUnavailable();
  if (why.empty() && !t::HaveTool("mkudffs")) why = "mkudffs is not installed";
  return why.empty();
}

// The pool of bytes the guest cuts its files from, seeded.
fs::path MakePool(const t::TempDir& dir, uint32_t seed) {
  const fs::path data = dir / "data";
  fs::create_directories(data);
  t::WriteFileBytes(data / "pool", t::PatternBytes(kPoolBytes, int(seed % 1000)));
  return data;
}

// --- UDF -------------------------------------------------------------------------

TEST(KernelOracle, UdfVolumesTheKernelWroteCopyAsItReadsThem) {
  std::string why;
  if (!KernelOracleAvailable(why)) GTEST_SKIP() << why;
  t::TempDir dir;
  const uint32_t seed = t::TestSeed();
  std::mt19937 rng(seed);
  const struct {
    const char* revision;
    const char* media;
  } kinds[] = {{"1.02", "hd"},    {"1.50", "hd"},    {"2.01", "hd"},    {"1.50", "cdrw"},
               {"2.01", "cdrw"},  {"2.01", "dvdrw"}, {"2.01", "dvdram"}};
  std::vector<t::GuestDrive> drives;
  std::vector<t::GuestDisk> disks;
  std::vector<std::string> images;
  std::string script = std::string(kGuestHelpers);
  for (size_t i = 0; i < std::size(kinds); ++i) {
    const std::string n = std::to_string(i);
    const std::string image = (dir / ("udf" + n + ".img")).string();
    const auto made = t::Run({"mkudffs", "-b", "2048", std::string("--media-type=") + kinds[i].media,
                              std::string("--udfrev=") + kinds[i].revision, "--label=KERNEL" + n, image, "8192"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    images.push_back(image);
    disks.push_back({"vol" + n, image, false});
    drives.push_back({"cd" + n, "scsi", image, int(i)});
    // Written through the kernel's udf driver, read back from a new mount
    // (hidden files shown), then copied through the drive of the same image.
    script += "dev=$(disk_of vol" + n + ")\nmount -t udf -o utf8 $dev /tmp/m\n(cd /tmp/m && {\n" +
              TreeCommands(rng, 18, 254, true) + "})\numount /tmp/m\nsync\n";
    script += "section kernel." + n + "\nmount -t udf -o ro,utf8,unhide $dev /tmp/m && listing /tmp/m\ndone_ $?\n";
    script += kSelects + n + "\numount /tmp/m\n";
    script += "verbs " + n + " $(cd_of " + n + ")\n";
  }
  t::Guest guest(dir, drives, disks, MakePool(dir, seed));
  // A boot that did not end is a failure; what it did before is compared.
  EXPECT_TRUE(guest.Run(script, kBootLimit)) << guest.Log();
  for (size_t i = 0; i < std::size(kinds); ++i) {
    SCOPED_TRACE(std::string("UDF ") + kinds[i].revision + " " + kinds[i].media + " (seed " + std::to_string(seed) +
                 ")");
    ExpectCopiesAsTheKernelReads(dir, guest, int(i), images[i], false);
  }
}

// --- ISO 9660 --------------------------------------------------------------------

// Gives the records of `names` (consecutive in the root directories of
// both trees, names of one length, versions left out) the first one's name, and marks all
// but the last as continued in the next (ECMA-119 9.1.6): one file in
// several extents, as makers write files of 4 GB and more.
bool JoinExtents(Bytes& image, const std::vector<std::string>& names) {
  const auto le32 = [&](size_t at) {
    return uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 |
           uint32_t(image[at + 3]) << 24;
  };
  int joined = 0;
  for (size_t descriptor = 16; descriptor < 32; ++descriptor) {
    const size_t d = descriptor * 2048;
    if (d + 2048 > image.size() || image[d] == 255) break;
    if (image[d] != 1 && image[d] != 2) continue;
    const bool joliet = image[d] == 2;
    const size_t root = size_t(le32(d + 156 + 2)) * 2048, length = le32(d + 156 + 10);
    if (root + length > image.size()) return false;
    std::vector<size_t> records;
    for (size_t at = root; at < root + length;) {
      const uint8_t size = image[at];
      if (size == 0) {
        at = (at / 2048 + 1) * 2048;
        continue;
      }
      std::string id(image.begin() + long(at + 33), image.begin() + long(at + 33 + image[at + 32]));
      if (joliet) {
        std::string narrow;
        for (size_t c = 1; c < id.size(); c += 2) narrow += id[c];
        id = narrow;
      }
      id = id.substr(0, id.find(';'));
      for (const std::string& name : names)
        if (id == name) records.push_back(at);
      at += size;
    }
    if (records.size() != names.size()) return false;
    for (size_t r = 0; r < records.size(); ++r) {
      const size_t at = records[r];
      std::copy(image.begin() + long(records[0] + 33), image.begin() + long(records[0] + 33 + image[at + 32]),
                image.begin() + long(at + 33));
      if (r + 1 < records.size()) image[at + 25] |= 0x80;
    }
    ++joined;
  }
  return joined == 2;
}

TEST(KernelOracle, IsoImagesCopyAsTheKernelReadsThem) {
  std::string why;
  if (!KernelOracleAvailable(why)) GTEST_SKIP() << why;
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("xorriso");
  t::TempDir dir;
  const uint32_t seed = t::TestSeed();
  std::mt19937 rng(seed);
  // One seeded tree on the host, made by the tools below into images.
  const fs::path src = dir / "src";
  fs::create_directories(src);
  const fs::path pool = MakePool(dir, seed);
  const auto made = t::Run({"sh", "-c", "sed 's#/data/pool#" + pool.string() + "/pool#g' | sh"},
                           TreeCommands(rng, 28, 60, false), src);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // Three pieces of one file to be: sizes of whole blocks but the last.
  t::WriteFileBytes(src / "PIECEA.BIN", t::PatternBytes(6 * 2048, 1));
  t::WriteFileBytes(src / "PIECEB.BIN", t::PatternBytes(3 * 2048, 2));
  t::WriteFileBytes(src / "PIECEC.BIN", t::PatternBytes(1000, 3));
  const struct {
    const char* name;
    std::vector<std::string> command;
    bool fold;  // ISO 9660 names, which the kernel lower-cases
  } makers[] = {
      {"genisoimage -J", {"genisoimage", "-quiet", "-input-charset", "utf-8", "-J"}, false},
      {"genisoimage -J -joliet-long -iso-level 2", {"genisoimage", "-quiet", "-input-charset", "utf-8", "-J", "-joliet-long", "-iso-level", "2"},
       false},
      {"genisoimage -J -iso-level 3", {"genisoimage", "-quiet", "-input-charset", "utf-8", "-J", "-iso-level", "3"}, false},
      // ISO 9660:1999 takes no other character set than the built-in ones.
      {"genisoimage -J -iso-level 4", {"genisoimage", "-quiet", "-J", "-iso-level", "4"}, false},
      {"genisoimage -iso-level 1", {"genisoimage", "-quiet", "-input-charset", "utf-8", "-iso-level", "1"}, true},
      {"xorriso -as mkisofs -J", {"xorriso", "-as", "mkisofs", "-quiet", "-J"}, false},
      {"genisoimage -J, a file in three extents", {"genisoimage", "-quiet", "-input-charset", "utf-8", "-J"}, false},
  };
  std::vector<t::GuestDrive> drives;
  std::vector<std::string> images;
  std::string script = std::string(kGuestHelpers);
  for (size_t i = 0; i < std::size(makers); ++i) {
    const std::string n = std::to_string(i);
    const std::string image = (dir / ("iso" + n + ".iso")).string();
    std::vector<std::string> argv = makers[i].command;
    argv.insert(argv.end(), {"-o", image, src.string()});
    const auto r = t::Run(argv);
    ASSERT_EQ(r.exitCode, 0) << makers[i].name << ": " << r.err;
    if (i + 1 == std::size(makers)) {
      Bytes bytes = t::ReadFileBytes(image);
      ASSERT_TRUE(JoinExtents(bytes, {"PIECEA.BIN", "PIECEB.BIN", "PIECEC.BIN"}))
          << "the three pieces are not where the tools put them";
      t::WriteFileBytes(image, bytes);
    }
    images.push_back(image);
    drives.push_back({"cd" + n, "scsi", image, int(i)});
    script += "node=$(cd_of " + n + ")\nsection kernel." + n +
              "\nmount -t iso9660 -o ro,utf8 $node /tmp/m && listing /tmp/m\ndone_ $?\n" + kSelects + n +
              "\numount /tmp/m\n";
    // A selection names files as the program lists them: not so on a disc
    // of ISO 9660 names alone, whose whole copy and rescue are compared.
    script += makers[i].fold ? "probe guest.copy." + n + " $node copy /tmp/d\nprobe guest.rescue." + n +
                                   " $node rescue /tmp/d\n"
                             : "verbs " + n + " $node\n";
  }
  t::Guest guest(dir, drives, {}, pool);
  // A boot that did not end is a failure; what it did before is compared.
  EXPECT_TRUE(guest.Run(script, kBootLimit)) << guest.Log();
  for (size_t i = 0; i < std::size(makers); ++i) {
    SCOPED_TRACE(std::string(makers[i].name) + " (seed " + std::to_string(seed) + ")");
    if (makers[i].fold) {
      const Listing kernel = ParseListing(guest.Step("kernel." + std::to_string(i)).out);
      for (const std::string verb : {"copy", "rescue"}) {
        SCOPED_TRACE(verb);
        ExpectSameFiles(kernel, ParseListing(guest.Step("guest." + verb + "." + std::to_string(i)).out), true);
        ExpectSameFiles(kernel, RunHost(dir, {images[i], verb}).files, true);
      }
      continue;
    }
    ExpectCopiesAsTheKernelReads(dir, guest, int(i), images[i], false);
  }
}

}  // namespace

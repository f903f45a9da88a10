// discprobe on real drives: QEMU's CD drives (PIIX IDE/ATAPI and
// virtio-scsi) behind Debian's kernel and its sr and sg drivers, reached
// through /dev/srN, /dev/sgN and drive letters with both access methods
// (qemuRig.h). Each verb must print what it prints for the same disc in an
// emulated drive, and write the same bytes; an empty drive says "no disc";
// commands a drive refuses are refused once a run, not before every chunk;
// a disc ejected in the middle of a copy leaves only whole files, and one
// changed for another in the middle of any verb ends it with only whole
// files of the first.
// Skipped, with the reason, where QEMU cannot start at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/build/qemuRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;

// A Joliet disc of a few folders and files of every size class, the largest
// last on the disc, so that a copy is long in its last file. Another disc of
// the same layout and label holds other bytes (`other`).
std::string MakeDisc(const t::TempDir& dir, std::map<std::string, std::string>& files, bool other = false) {
  const fs::path tree = dir / (other ? "othertree" : "tree");
  const auto file = [&](const std::string& path, size_t size, int seed) {
    fs::create_directories((tree / path).parent_path());
    files["./" + path] = t::Pattern(size, other ? seed + 1000 : seed);
    t::WriteTextFile(tree / path, files["./" + path]);
  };
  file("readme.txt", 300, 1);
  file("empty.dat", 0, 2);
  for (int d = 0; d < 3; ++d)
    for (int f = 0; f < 6; ++f)
      file("Folder " + std::to_string(d) + "/file" + std::to_string(f) + ".bin", size_t(1 + f * 41000 + d * 517),
           10 * d + f);
  file("zz/large.bin", 3 * 1024 * 1024 + 123, 99);
  const std::string iso = (dir / (other ? "other.iso" : "disc.iso")).string();
  return t::IsoImage(tree, iso).Joliet().Label("REALDRIVES").Make();
}

// The guest's helpers: the drives by their bus, each step's sections, and
// the SHA-256 of every file below a folder (emptied afterwards).
const char* const kGuestHelpers = R"SH(
exec 3>/dev/ttyS1
stty -F /dev/ttyS1 raw -echo
for d in /sys/block/sr*; do
  n=${d##*/}
  case "$(readlink -f $d/device)" in
    *virtio*) virtio=/dev/$n ;;
    */ata1/*) atapi=/dev/$n ;;
    */ata2/*) empty=/dev/$n ;;
  esac
done
mkdir -p /tmp/dest
step() {
  name=$1; shift
  echo "@@begin $name" >&3
  /vt/discprobe "$@" >/tmp/out 2>/tmp/err
  st=$?
  cat /tmp/out >&3; echo "@@stderr" >&3; cat /tmp/err >&3; echo "@@status $st" >&3
}
files() {
  echo "@@begin $1" >&3
  (cd "$2" && find . -type f | sort | while read -r f; do sha256sum "$f"; done) >&3
  echo "@@stderr" >&3; echo "@@status 0" >&3
  rm -rf "$2"; mkdir -p "$2"
}
)SH";

// The verbs whose lines and files the host compares, as the guest runs them
// on one drive (KIND NODE [OPTION...]).
const char* const kGuestVerbs = R"SH(
verbs() {
  kind=$1; node=$2; shift 2
  step $kind.analyse "$@" $node analyse
  step $kind.list "$@" $node list
  step $kind.copy "$@" $node copy /tmp/dest; files $kind.copy.files /tmp/dest
  [ -n "$short" ] && return
  step $kind.rescue "$@" $node rescue /tmp/dest; files $kind.rescue.files /tmp/dest
  step $kind.extract "$@" $node extract-iso /tmp/dest; files $kind.extract.files /tmp/dest
  step $kind.test "$@" $node test
}
)SH";

// "HASH  ./path" lines of the files below a folder of the host, sorted by path.
std::string HashLines(const fs::path& top) {
  std::vector<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(top))
    if (e.is_regular_file()) paths.push_back("./" + fs::relative(e.path(), top).string());
  std::sort(paths.begin(), paths.end());
  if (paths.empty()) return {};
  std::vector<std::string> argv = {"sha256sum"};
  argv.insert(argv.end(), paths.begin(), paths.end());
  return t::Run(argv, {}, top).out;
}

// The lines of an output without its first (the drive line of analyse names
// the drive's node or the disc file).
std::string WithoutFirstLine(const std::string& text) {
  const size_t end = text.find('\n');
  return end == std::string::npos ? std::string() : text.substr(end + 1);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// What discprobe prints and writes for the disc in an emulated drive of a
// model, destinations named as the guest names its own.
struct HostRun {
  std::map<std::string, t::GuestStep> steps;
  HostRun(const t::TempDir& dir, const std::string& model) {
    const std::string probe = (t::BuildDir() / "discprobe").string();
    const fs::path dest = dir / "dest";
    const std::string iso = (dir / (model + ".vtdrive")).string();
    t::WriteTextFile(iso, "disc disc.iso\nmodel " + model + "\n");
    const auto step = [&](const std::string& name, const std::vector<std::string>& args, bool writes) {
      fs::remove_all(dest);
      fs::create_directories(dest);
      std::vector<std::string> argv = {probe, iso};
      argv.insert(argv.end(), args.begin(), args.end());
      if (writes) argv.push_back(dest.string());
      const auto r = t::Run(argv);
      steps[name] = {Replaced(r.out, dest.string(), "/tmp/dest"), Replaced(r.err, dest.string(), "/tmp/dest"),
                     r.exitCode};
      if (writes) steps[name + ".files"] = {HashLines(dest), "", 0};
    };
    step("analyse", {"analyse"}, false);
    step("list", {"list"}, false);
    step("copy", {"copy"}, true);
    step("rescue", {"rescue"}, true);
    step("extract", {"extract-iso"}, true);
    step("test", {"test"}, false);
  }
};

class RealDrives : public ::testing::Test {
 protected:
  void SetUp() override {
    VT_REQUIRE_TOOL("genisoimage");
    if (const std::string why = t::GuestUnavailable(); !why.empty()) GTEST_SKIP() << "QEMU cannot start: " << why;
    iso = MakeDisc(dir, files);
    ASSERT_FALSE(iso.empty());
  }
  t::TempDir dir;
  std::map<std::string, std::string> files;
  std::string iso;
};

// Limits for the boots: generous for a loaded two-core machine, never a timing.
constexpr double kBootLimit = 600;

TEST_F(RealDrives, VerbsReadTheDiscAsInAnEmulatedDrive) {
  t::Guest guest(dir, {{"cd0", "ide.0", iso}, {"cd1", "scsi", iso}, {"cd2", "ide.1", ""}});
  const std::string script = std::string(kGuestHelpers) + kGuestVerbs + R"SH(
verbs atapi $atapi
verbs virtio $virtio
short=1
verbs atapi.aspi $atapi --option peHardwareAccess=1
verbs virtio.aspi $virtio --option peHardwareAccess=1
step empty.analyse $empty analyse
step empty.list $empty list
i=${atapi#/dev/sr}
step atapi.letter.analyse $(echo DEFGHIJK | cut -c$((i+1))): analyse
step atapi.sg.analyse /dev/$(ls /sys/block/${atapi#/dev/}/device/scsi_generic) analyse
)SH";
  ASSERT_TRUE(guest.Run(script, kBootLimit)) << guest.Log();
  // The emulated drive models that answer as these drives do: the ATAPI
  // drive reads the TOC format from byte 9, READ CD of user data only, and
  // has no changeable mode values nor 6-byte mode commands; the virtio-scsi
  // drive has no READ CD at all (so its track's read mode falls back to 3).
  const std::map<std::string, HostRun> hosts = {{"atapi", HostRun(dir, "minimal-atapi")},
                                                {"virtio", HostRun(dir, "no-read-cd")}};

  for (const std::string kind : {"atapi", "virtio", "atapi.aspi", "virtio.aspi"}) {
    SCOPED_TRACE(kind);
    const bool full = kind.find("aspi") == std::string::npos;
    const HostRun& host = hosts.at(kind.substr(0, kind.find('.')));
    for (const std::string verb : {"analyse", "list", "copy", "rescue", "extract", "test"}) {
      if (!full && verb != "analyse" && verb != "list" && verb != "copy") continue;
      SCOPED_TRACE(verb);
      const t::GuestStep& g = guest.Step(kind + "." + verb);
      const t::GuestStep& h = host.steps.at(verb);
      EXPECT_EQ(g.status, 0) << g.err;
      EXPECT_EQ(h.status, 0) << h.err;
      EXPECT_EQ(g.err, h.err);
      if (verb == "analyse") {
        EXPECT_EQ(WithoutFirstLine(g.out), WithoutFirstLine(h.out));
      } else {
        EXPECT_EQ(g.out, h.out);
      }
      if (verb == "copy" || verb == "rescue" || verb == "extract") {
        EXPECT_EQ(guest.Step(kind + "." + verb + ".files").out, host.steps.at(verb + ".files").out);
      }
    }
  }
  // The copy wrote the disc's every file, byte for byte (the hashes of the
  // tree the disc was made of).
  EXPECT_EQ(guest.Step("atapi.copy.files").out, HashLines(dir / "tree"));

  // A letter and the SCSI generic node name the same drive as its node.
  EXPECT_EQ(guest.Step("atapi.letter.analyse").out, guest.Step("atapi.analyse").out);
  EXPECT_EQ(guest.Step("atapi.sg.analyse").out, guest.Step("atapi.analyse").out);
  EXPECT_NE(guest.Step("atapi.analyse").out.find("\nsession\t1\t1\t1\n"), std::string::npos)
      << guest.Step("atapi.analyse").out;

  for (const char* verb : {"empty.analyse", "empty.list"}) {
    EXPECT_EQ(guest.Step(verb).status, 1) << verb;
    EXPECT_NE(guest.Step(verb).err.find(") no disc\n"), std::string::npos) << verb << ": " << guest.Step(verb).err;
  }

  // What a drive refused it refused once a run for each kind of command
  // (READ CD of a header, changeable mode values, MODE SENSE(6) on ATAPI;
  // READ CD on virtio-scsi), not before every chunk or folder.
  const int runs = int(guest.Steps().size());
  EXPECT_LE(guest.IllegalRequests(), 6 * runs);
}

// The copy is paused as it places the file at the top, on the writer's
// thread that also takes the folder of the 3 MB file at the end: what its
// reads hand that thread waits behind it, so they can run ahead only as far
// as the writer's blocks (2 MB), short of that file, and the eject lands in
// the middle of the copy however busy the machine is.
TEST_F(RealDrives, DiscEjectedDuringACopyLeavesOnlyWholeFiles) {
  t::Guest guest(dir, {{"cd0", "ide.0", iso}});
  const std::string script = std::string(kGuestHelpers) + R"SH(
mkfifo /tmp/pause.reached /tmp/pause.go
VANTOREL_TEST_PAUSE=placing=readme.txt:/tmp/pause /vt/discprobe $atapi copy /tmp/dest >/tmp/out 2>/tmp/err &
pid=$!
read -r reached </tmp/pause.reached
echo "@@begin eject.before" >&3; find /tmp/dest -type f | wc -l >&3; echo "@@status 0" >&3
echo "@@eject cd0" >&3
read -r answer
: >/tmp/pause.go
wait $pid
st=$?
echo "@@begin eject.copy" >&3; cat /tmp/out >&3; echo "@@stderr" >&3; cat /tmp/err >&3; echo "@@status $st" >&3
files eject.files /tmp/dest
)SH";
  ASSERT_TRUE(guest.Run(script, kBootLimit)) << guest.Log();
  const t::GuestStep& copy = guest.Step("eject.copy");
  EXPECT_EQ(copy.status, 1) << copy.err;
  const std::string gone = "Drive is not ready. Process is terminated";
  const size_t said = copy.err.find(gone);
  EXPECT_NE(said, std::string::npos) << copy.err;
  EXPECT_EQ(copy.err.find(gone, said + 1), std::string::npos) << "said once: " << copy.err;

  // Every file left is whole: its hash is the disc file's.
  std::map<std::string, std::string> expected;
  std::istringstream all(HashLines(dir / "tree"));
  for (std::string line; std::getline(all, line);) expected[line.substr(66)] = line;
  std::istringstream left(guest.Step("eject.files").out);
  int count = 0;
  for (std::string line; std::getline(left, line); ++count)
    EXPECT_EQ(line, expected[line.substr(std::min<size_t>(66, line.size()))]) << "not whole";
  EXPECT_GE(count, 1);
  EXPECT_LT(count, int(files.size())) << "the eject came after the copy";
}

// The disc changed (the monitor's "change") in the middle of every verb, on
// the ATAPI and the SCSI drive, with both access methods: the drive tells it
// (ATAPI: NOT READY once, then a unit attention; SCSI: two unit attentions)
// and each run ends with status 1, the removal said once, and only whole
// files of the first disc, none of the other, which has the same layout and
// label. Each run is paused at one of its reads of the disc, the disc is
// changed, and the run goes on; the first disc is put back after it, so that
// the next run through the SCSI generic node is the first after an insertion.
// A user who may not open the drive is told so, and what gives access.
TEST_F(RealDrives, DiscChangedDuringEveryVerbEndsItWithOnlyWholeFilesOfTheFirst) {
  std::map<std::string, std::string> otherFiles;
  const std::string other = MakeDisc(dir, otherFiles, true);
  ASSERT_FALSE(other.empty());
  t::Guest guest(dir, {{"cd0", "ide.0", iso}, {"cd1", "scsi", iso}});
  guest.Media("other", other);
  guest.Media("disc", iso);
  const std::string script = std::string(kGuestHelpers) + R"SH(
n=0
# NAME DRIVE READS ARGS...: discprobe ARGS paused before its READS-th read of
# the disc, the drive's disc changed for the other, the run let go on; then
# the first disc is put back.
changed() {
  name=$1; id=$2; reads=$3; shift 3
  n=$((n+1)); p=/tmp/pause$n
  mkfifo $p.reached $p.go
  VANTOREL_TEST_PAUSE=read=$reads:$p /vt/discprobe "$@" >/tmp/out 2>/tmp/err &
  pid=$!
  (while kill -0 $pid 2>/dev/null; do sleep 0.2; done; echo ended >$p.reached) &
  # (a child that ends may interrupt the opening of the FIFO: opened again)
  until read -r reached <$p.reached; do :; done
  if [ "$reached" = ended ]; then
    wait $pid; st=99
  else
    echo "@@change $id other" >&3
    read -r answer
    from=$(cut -d' ' -f1 /proc/uptime)
    : >$p.go
    wait $pid; st=$?
    to=$(cut -d' ' -f1 /proc/uptime)
    echo "@@begin $name.seconds" >&3; echo "$from $to" >&3; echo "@@stderr" >&3; echo "@@status 0" >&3
  fi
  echo "@@begin $name" >&3; cat /tmp/out >&3; echo "@@stderr" >&3; cat /tmp/err >&3; echo "@@status $st" >&3
  echo "@@change $id disc" >&3
  read -r answer
}
each() {
  kind=$1; id=$2; node=$3; shift 3
  changed $kind.copy $id 8 "$@" $node copy /tmp/dest; files $kind.copy.files /tmp/dest
  changed $kind.rescue $id 8 "$@" $node rescue /tmp/dest; files $kind.rescue.files /tmp/dest
  changed $kind.extract $id 3 "$@" $node extract-iso /tmp/dest; files $kind.extract.files /tmp/dest
  changed $kind.list $id 3 "$@" $node list
  changed $kind.test $id 6 "$@" $node test
}
each atapi cd0 $atapi
each virtio cd1 $virtio
each atapi.aspi cd0 $atapi --option peHardwareAccess=1
each virtio.aspi cd1 $virtio --option peHardwareAccess=1
step atapi.aspi.first --option peHardwareAccess=1 $atapi analyse
step atapi.analyse $atapi analyse

mkdir -p /etc
chmod 755 /
printf 'root:x:0:0::/root:/bin/sh\nuser:x:1000:1000::/tmp:/bin/sh\n' >/etc/passwd
printf 'root:x:0:\ncdrom:x:24:\nuser:x:1000:\n' >/etc/group
for d in /dev/sr* /dev/sg*; do chgrp 24 $d; chmod 0660 $d; done
for method in 0 1; do
  echo "@@begin denied.$method" >&3
  su -s /bin/sh user -c "HOME=/tmp /vt/discprobe --option peHardwareAccess=$method $atapi list" >/tmp/out 2>/tmp/err
  st=$?
  cat /tmp/out >&3; echo "@@stderr" >&3; cat /tmp/err >&3; echo "@@status $st" >&3
done
)SH";
  ASSERT_TRUE(guest.Run(script, kBootLimit)) << guest.Log();

  std::map<std::string, std::string> first, second;
  const auto read = [](const std::string& lines, std::map<std::string, std::string>& byPath) {
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);)
      if (line.size() > 66) byPath[line.substr(66)] = line.substr(0, 64);
  };
  read(HashLines(dir / "tree"), first);
  read(HashLines(dir / "othertree"), second);
  const std::string gone = "Drive is not ready. Process is terminated";
  for (const std::string kind : {"atapi", "virtio", "atapi.aspi", "virtio.aspi"}) {
    for (const std::string verb : {"copy", "rescue", "extract", "list", "test"}) {
      SCOPED_TRACE(kind + " " + verb);
      const t::GuestStep& g = guest.Step(kind + "." + verb);
      EXPECT_EQ(g.status, 1) << "(99: the run was never paused) " << g.err;
      const size_t said = g.err.find(gone);
      EXPECT_NE(said, std::string::npos) << g.err;
      EXPECT_EQ(g.err.find(gone, said + 1), std::string::npos) << "said once: " << g.err;
      std::cout << kind << " " << verb << ": seconds from the change to the end: "
                << guest.Step(kind + "." + verb + ".seconds").out;
      std::istringstream left(guest.Step(kind + "." + verb + ".files").out);
      for (std::string line; std::getline(left, line);) {
        const std::string path = line.substr(std::min<size_t>(66, line.size())), hash = line.substr(0, 64);
        if (path == "./REALDRIVES.ISO") {
          EXPECT_EQ(hash, t::Run({"sha256sum", iso}).out.substr(0, 64)) << "the image is the first disc's, whole";
          continue;
        }
        EXPECT_EQ(hash, first[path]) << path << ": not a whole file of the first disc";
        if (first[path] != second[path]) {
          EXPECT_NE(hash, second[path]) << path << ": a file of the other disc";
        }
      }
    }
  }
  // Through the SCSI generic node, the first run after the disc was put in
  // reads it.
  const t::GuestStep& firstRun = guest.Step("atapi.aspi.first");
  EXPECT_EQ(firstRun.status, 0) << firstRun.err;
  EXPECT_EQ(firstRun.out, guest.Step("atapi.analyse").out);

  for (const char* method : {"denied.0", "denied.1"}) {
    SCOPED_TRACE(method);
    const t::GuestStep& d = guest.Step(method);
    EXPECT_EQ(d.status, 1);
    EXPECT_NE(d.err.find("cannot open /dev/sr"), std::string::npos) << d.err;
    EXPECT_NE(d.err.find(": Permission denied (read and write access to the CD/DVD drives is necessary: the group "
                         "cdrom has it"),
              std::string::npos)
        << d.err;
  }
}

}  // namespace

// Turns files made by Debian's tools (and by this program from them) into
// the input forms of the fuzz targets; tests/fuzz/make-seeds.sh runs it.
//
//   seedMaker sparse IMAGE OUT       a disc image in the compact form of the disc targets
//   seedMaker tree DIR               writes the tree of hostileDiscs.h into DIR, its files
//                                    cut short, and prints the commands for wrudf that copy it
//                                    onto a volume
//   seedMaker hostile CASE IMAGE OUT the same, patched as the case of hostileDiscs.h says
//                                    (IMAGE made from that tree)
//   seedMaker chunks IMAGE.CDI OUT   a short image as the bodies of its five chunks
//   seedMaker answers DISC OUTDIR    the answers of an emulated drive holding DISC while
//                                    the disc reader analyses it and lists its root, one
//                                    file per kind of answer, and the commands that asked
//                                    for them in the command form of driveAnswerFuzz
//   seedMaker config OUT             a configuration file holding a value for every option
//   seedMaker section FILE OUT       FILE's bytes as a packed section
//   seedMaker vorna OUTDIR           compressed-file containers (no tool of Debian makes
//                                    them), led by the four bytes of the tolerated checks
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disc/model/kVolTree.h"
#include "disc/model/kVolume.h"
#include "disc/reader/dCdRead.h"
#include "disc/scsi/dDrvList.h"
#include "foundation/kCfgFile.h"
#include "foundation/kOptions.h"
#include "foundation/kPakedIO.h"
#include "platform/pDevices.h"
#include "platform/pEmulatedDrive.h"
#include "tests/disc/hostileDiscs.h"
#include "tests/fuzz/fuzzSupport.h"
#include "tests/vorna/vornaContainerBuilder.h"

namespace {

using namespace vt;
using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool WriteAll(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

int Chunks(const std::string& image, const std::string& out) {
  TRiffFileReader riff(image);
  if (!riff.Valid()) {
    std::fprintf(stderr, "%s: not a short image\n", image.c_str());
    return 1;
  }
  Bytes seed;
  for (uint32_t id : {kVolumeChunk, kTreeChunk, kTreeNamesChunk, kFileRecordsChunk, kFileNamesChunk}) {
    TSectionReader s(riff.FindSection(id));
    Bytes body(size_t(std::min<int64_t>(s.Valid() ? s.DataSize() : 0, 0xFFFF)));
    s.ReadData(body.data(), int64_t(body.size()));
    seed.push_back(uint8_t(body.size()));
    seed.push_back(uint8_t(body.size() >> 8));
    seed.insert(seed.end(), body.begin(), body.end());
  }
  return WriteAll(out, seed) ? 0 : 1;
}

// Passes every command to the emulated drive and keeps what came back.
class TRecordingDevice : public platform::ScsiDevice {
 public:
  explicit TRecordingDevice(std::shared_ptr<platform::EmulatedDrive> drive) : drive_(std::move(drive)) {}
  int SgIo(sg_io_hdr_t& hdr) override {
    const int r = drive_->SgIo(hdr);
    Bytes cdb(hdr.cmdp, hdr.cmdp + hdr.cmd_len);
    Bytes param;
    if (hdr.dxfer_direction == SG_DXFER_TO_DEV)
      param.assign(static_cast<uint8_t*>(hdr.dxferp), static_cast<uint8_t*>(hdr.dxferp) + hdr.dxfer_len);
    commands.push_back({cdb, param});
    if (hdr.dxfer_direction == SG_DXFER_FROM_DEV && hdr.status == 0 && cdb[0] != 0x28 && cdb[0] != 0xBE) {
      const uint32_t got = hdr.dxfer_len - uint32_t(hdr.resid);
      // One answer per opcode and the byte that chooses its form.
      const std::string key = std::to_string(cdb[0]) + "-" + std::to_string(cdb.size() > 2 ? cdb[2] & 0x0F : 0);
      if (!answers.count(key) && got > 0)
        answers[key] = Bytes(static_cast<uint8_t*>(hdr.dxferp), static_cast<uint8_t*>(hdr.dxferp) + got);
    }
    if (hdr.status == 2 && hdr.sb_len_wr > 0 && !answers.count("sense"))
      answers["sense"] = Bytes(hdr.sbp, hdr.sbp + hdr.sb_len_wr);
    return r;
  }
  std::vector<std::pair<Bytes, Bytes>> commands;
  std::map<std::string, Bytes> answers;

 private:
  std::shared_ptr<platform::EmulatedDrive> drive_;
};

int Answers(const std::string& disc, const std::filesystem::path& outDir) {
  auto drive = std::make_shared<platform::EmulatedDrive>();
  if (!drive->LoadFile(disc)) {
    std::fprintf(stderr, "%s: %s\n", disc.c_str(), drive->LoadError().c_str());
    return 1;
  }
  auto recorder = std::make_shared<TRecordingDevice>(drive);
  platform::DeviceTable::Instance().SetSlots(
      {{'D', disc, true, [recorder]() -> std::shared_ptr<platform::ScsiDevice> { return recorder; }}});
  {
    TCDDrivesList list;
    if (!list.Open() || list.Count() < 1) return 1;
    TCDReader reader(list.GetDrive(0));
    reader.Analyse();
    std::vector<std::string> features;
    reader.GetFeatureList(features);
    reader.GetMediaCatalogNumber();
  }
  std::filesystem::create_directories(outDir);
  const std::string stem = std::filesystem::path(disc).stem().string();
  for (const auto& [key, bytes] : recorder->answers)
    if (!WriteAll(outDir / (stem + "-answer-" + key), bytes)) return 1;
  // The command form: the model (0, with the disc loaded), then per command
  // its length - 6, the command, the parameter length and the parameters.
  Bytes commands = {0x80};
  for (const auto& [cdb, param] : recorder->commands) {
    if (cdb.size() < 6 || cdb.size() > 16 || param.size() > 255 || commands.size() > 4000) continue;
    commands.push_back(uint8_t(cdb.size() - 6));
    commands.insert(commands.end(), cdb.begin(), cdb.end());
    commands.push_back(uint8_t(param.size()));
    commands.insert(commands.end(), param.begin(), param.end());
  }
  return WriteAll(outDir / (stem + "-commands"), commands) ? 0 : 1;
}

// Every option a value other than its default, as a long-used program has them.
int Config(const std::string& out) {
  std::filesystem::remove(out);
  TConfigFile store(out);
  ConfigFile = &store;
  for (const TOptionEntry& e : OptionCatalogue()) {
    if (e.kind == TOptionKind::Edit || e.kind == TOptionKind::FileBox) {
      SetOptionText(e.id, "/home/user/Discs/" + e.component);
      SetOptionText(e.id, "/media/cdrom/" + e.component + " copy");
    } else {
      SetOptionValue(e.id, e.maxValue > e.minValue ? e.maxValue : e.defaultValue + 1);
    }
  }
  store.WriteIntegers("ExplorerColumns", std::vector<int32_t>{120, 80, 160, 90}.data(), 4);
  const bool saved = store.SaveToFile();
  store.Clear();
  ConfigFile = nullptr;
  return saved ? 0 : 1;
}

int Section(const std::string& in, const std::string& out) {
  const Bytes data = ReadAll(in);
  TSectionWriter section(kConfigSectionId, kConfigSectionParameter);
  section.WriteData(data.data(), int64_t(data.size()));
  TMemoryStream stream;
  section.SaveToStream(stream);
  return WriteAll(out, Bytes(stream.Memory(), stream.Memory() + stream.Size())) ? 0 : 1;
}

int Vorna(const std::filesystem::path& outDir) {
  namespace tv = test::vorna;
  std::filesystem::create_directories(outDir);
  struct Seed {
    const char* name;
    uint32_t tolerated;
    tv::TBuiltContainer container;
  };
  tv::TBuildOptions withEnd;
  withEnd.endRecord = true;
  const Seed seeds[] = {
      {"one-block", 0, tv::BuildContainer({{tv::TextLike(3000, 1)}})},
      {"three-blocks", 0,
       tv::BuildContainer({{tv::TextLike(5000, 2)}, {tv::RandomBytes(700, 3), false}, {tv::TextLike(900, 4), true, 5}},
                          withEnd)},
      {"damaged-tolerated", 0xFFFFFFFFu, [] {
         auto c = tv::BuildContainer({{tv::TextLike(4000, 5)}, {tv::TextLike(4000, 6)}});
         c.CorruptBlock(0);
         return c;
       }()},
  };
  for (const Seed& seed : seeds) {
    Bytes bytes = {uint8_t(seed.tolerated), uint8_t(seed.tolerated >> 8), uint8_t(seed.tolerated >> 16),
                   uint8_t(seed.tolerated >> 24)};
    bytes.insert(bytes.end(), seed.container.bytes.begin(), seed.container.bytes.end());
    if (!WriteAll(outDir / seed.name, bytes)) return 1;
  }
  return 0;
}

int Sparse(const std::string& in, const std::string& out, const std::string& hostileCase = {}) {
  Bytes image = ReadAll(in);
  if (image.empty() || image.size() > size_t(fuzz::kMaxSparseSectors) * 2048) {
    std::fprintf(stderr, "%s: empty or longer than %u sectors\n", in.c_str(), fuzz::kMaxSparseSectors);
    return 1;
  }
  if (!hostileCase.empty()) {
    const test::hostile::TCase* c = test::hostile::FindCase(hostileCase);
    if (!c || !c->patch(image)) {
      std::fprintf(stderr, "%s: no such case, or the image lacks what it patches\n", hostileCase.c_str());
      return 1;
    }
  }
  return WriteAll(out, fuzz::EncodeSparseDisc(image)) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "sparse") return Sparse(args[1], args[2]);
  if (args.size() == 4 && args[0] == "hostile") return Sparse(args[2], args[3], args[1]);
  if (args.size() == 2 && args[0] == "tree") {
    test::hostile::WriteTree(args[1], 300);
    std::fputs(test::hostile::WrudfScript().c_str(), stdout);
    return 0;
  }
  if (args.size() == 3 && args[0] == "chunks") return Chunks(args[1], args[2]);
  if (args.size() == 3 && args[0] == "answers") return Answers(args[1], args[2]);
  if (args.size() == 2 && args[0] == "config") return Config(args[1]);
  if (args.size() == 3 && args[0] == "section") return Section(args[1], args[2]);
  if (args.size() == 2 && args[0] == "vorna") return Vorna(args[1]);
  std::fprintf(stderr,
               "usage: seedMaker sparse IMAGE OUT\n"
               "       seedMaker tree DIR\n"
               "       seedMaker hostile CASE IMAGE OUT\n"
               "       seedMaker chunks IMAGE.CDI OUT\n"
               "       seedMaker answers DISC OUTDIR\n"
               "       seedMaker config OUT\n"
               "       seedMaker section FILE OUT\n"
               "       seedMaker vorna OUTDIR\n");
  return 2;
}

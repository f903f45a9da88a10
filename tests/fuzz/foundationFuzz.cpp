// libFuzzer target of the foundation's parsers of outside input: the
// configuration file, sections (plain and packed, also in table form), LZHUF
// streams of both longest matches, RIFF "CDIM" files, comma text and integer
// text. Everything produced is read back. The seeds in
// tests/fuzz/seeds/foundationFuzz were written by the program's own writers:
// a configuration file (TConfigFile, three lines), a RIFF file of a packed
// and a plain section (TRiffFileWriter) and a packed section (TSectionWriter).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/kCfgFile.h"
#include "foundation/kLZunpk.h"
#include "foundation/kPakedIO.h"

namespace {

volatile size_t gSink;

void Sections(vt::ByteSpan in) {
  vt::TSectionReader r(in);
  std::vector<uint8_t> buf(size_t(r.DataSize()));
  r.ReadData(buf.data(), int64_t(buf.size()));
  r.Seek(int64_t(buf.size() / 2));
  r.Seek(0);
  gSink = gSink + buf.size();

  // Table form with offsets taken from the input's last bytes.
  const int32_t count = int32_t(in.size() % 7);
  vt::TSectionCreator t(in, count);
  for (int32_t i = 0; i < count; ++i)
    t.SetOffset(i, int32_t(vt::ReadLE32(in, in.size() >= 4 * size_t(i + 1) ? in.size() - 4 * size_t(i + 1) : 0)));
  std::vector<std::string> list;
  t.ReadStrings(0, count, &list);
  for (int32_t i = 0; i <= count; ++i) gSink = gSink + t.GetString(i).size() + size_t(t.GetLength(i));
}

void Streams(vt::ByteSpan in, int maxMatch) {
  size_t pos = 0;
  vt::TLZunPacker u(
      [&](void* b, int32_t n) {
        const size_t k = std::min(size_t(n), in.size() - pos);
        std::copy_n(in.data() + pos, k, static_cast<uint8_t*>(b));
        pos += k;
        return int32_t(k);
      },
      maxMatch);
  u.OnRestart = [&] { pos = 0; };
  std::vector<uint8_t> out(std::min<size_t>(in.size() * 8, 1 << 20));
  u.Read(out.data(), int64_t(out.size()));
  std::string line;
  u.ReadLine(line);
  u.Seek(int64_t(out.size() / 3));
  gSink = gSink + line.size() + out.size();
}

void Riff(vt::ByteSpan in) {
  const int fd = memfd_create("riff", 0);
  if (fd < 0) return;
  if (write(fd, in.data(), in.size()) == ssize_t(in.size())) {
    vt::TRiffFileReader r("/proc/self/fd/" + std::to_string(fd));
    for (size_t i = 0; i < r.SectionCount(); ++i) {
      vt::TSectionReader s(r.FindSection(r.SectionId(i)));
      gSink = gSink + size_t(s.DataSize());
    }
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const vt::ByteSpan in(data, size);
  {
    vt::TConfigFile c("/nonexistent/VANTOREL.CFG");
    c.LoadFromBytes(in);
    std::string v;
    int32_t values[4];
    for (const auto& line : c.Lines()) {
      const std::string name = line.substr(0, line.find('='));
      c.ReadString(name, v);
      c.ReadIntegers(name, values, 4);
      gSink = gSink + v.size();
    }
    c.Clear();  // nothing to save on the way out
  }
  Sections(in);
  Streams(in, 9);
  Streams(in, 60);
  Riff(in);
  const std::string text(reinterpret_cast<const char*>(data), size);
  gSink = gSink + vt::SetCommaText(text).size() + vt::GetCommaText(vt::SetCommaText(text)).size();
  gSink = gSink + size_t(vt::ParseInteger(text).value_or(0));
  return 0;
}

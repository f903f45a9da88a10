/*
 * Fills the three disc tabs of a drive's properties from the TCDReader that the sheet's Reader
 * points to: the table of contents, the sessions, and the El Torito boot record. Each Fill returns
 * early when there is no reader. Otherwise it sets the list's columns, then clears the list, loads
 * the tab's layout and adds one row per track, session or boot field, and ends with ScaleControls.
 * Each tab saves and loads its column layout under its own settings key.
 */
#include "shell/properties/dDiscTab.h"

#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>

#include "disc/reader/dCdRead.h"
#include "foundation/ui/dControl.h"
#include "shell/explorer/dViewer.h"

namespace vt {

namespace {

// Each tab has its own key, so one tab's column widths never overwrite another's.
const char* const kTocColumns = "TOCProperties";
const char* const kSessionsColumns = "SessionsProperties";
const char* const kBootColumns = "BootableCDProperties";

// Name tables; a value past a table's end shows an empty text.
const char* const kTrackKinds[] = {"Audio", "Data "};
const char* const kSessionFormats[] = {"CD-DA (CD data)", "CD-I disc", "CD data XA"};
// El Torito 2.0 validation entry (platform) and initial entry (boot media type).
const char* const kBootPlatforms[] = {"80x86", "Power PC", "Macintosh"};
const char* const kBootMediaTypes[] = {"No Emulation",      "1.2 meg diskette",     "1.44 meg diskette",
                                       "2.88 meg diskette", "Hard Disk (drive 80)", "Reserved"};

// A negative value, or one at or past the table's end, gives an empty string. For example, boot
// media type 6 against the six-entry kBootMediaTypes shows nothing.
template <size_t N>
std::string NameOf(const char* const (&names)[N], int value) {
  return value >= 0 && size_t(value) < N ? std::string(names[value]) : std::string();
}

// A column's header text and its width at the design's character size.
struct TColumn {
  const char* caption;
  int width;  // of the design's 7-pixel character
};

// Columns of design widths scaled by the sheet's character.
void BuildColumns(TPropTable& table, std::initializer_list<TColumn> columns) {
  QTreeWidget* list = table.ListView;
  list->setColumnCount(int(columns.size()));
  QStringList captions;
  for (const TColumn& c : columns) captions << QString::fromLatin1(c.caption);
  list->setHeaderLabels(captions);
  // A scale that is not positive leaves the design widths unchanged. At scale 1.5, the "Type"
  // width of 110 becomes lround(165.0) = 165 pixels.
  double scale = GetHorzScale(table.CharSize);
  if (scale <= 0) scale = 1;
  int i = 0;
  for (const TColumn& c : columns) list->setColumnWidth(i++, int(std::lround(c.width * scale)));
}

// Creating the item with the list as its parent appends it as a new row. Cells fill the columns
// from the left, and columns past the last cell stay empty, as in the three-cell lead-out row.
void AddRow(QTreeWidget* list, std::initializer_list<std::string> cells) {
  auto* item = new QTreeWidgetItem(list);
  int c = 0;
  for (const std::string& cell : cells) item->setText(c++, QString::fromStdString(cell));
}

// "   01": a track or session number as the first column shows it.
std::string Numbered(int n) { return "   " + FormatTwoDigits(n); }

// Prints the 32-bit value as unsigned, so -1 shows as 4294967295.
std::string Unsigned(int32_t value) { return std::to_string(uint32_t(value)); }

// Flag bit 0 appends "(ISO)" and bit 1 appends "(UDF" plus the reader's revision text and ")". A
// track with flags 3 gets both suffixes, ISO first.
std::string TrackType(const TCDReader& reader, int track) {
  std::string type = NameOf(kTrackKinds, reader.GetTrackKind(track));
  const uint8_t flags = reader.GetTrackFlags(track);
  if (flags & 1) type += "(ISO)";
  if (flags & 2) type += "(UDF" + reader.GetRevision() + ")";
  return type;
}

// Kind 1 is the "Data " entry of kTrackKinds.
std::string TrackFlags(const TCDReader& reader, int track) {
  const bool data = reader.GetTrackKind(track) == 1;
  // A data track whose end the table of contents does not give: the disc was
  // not closed and the track's last sectors may not be readable.
  if (track == std::min(reader.GetTrackCount(), kMaxTracks) - 1 && data && (reader.GetTrackFlags(track) & 1) && reader.GetLeadOut() == 0)
    return "lost data track";
  // Every track other than the lost last data track states its copy permission.
  std::string flags = reader.GetTrackCopyPermitted(track) ? "copy permitted" : "copy prohibited";
  // Only audio tracks (kind 0) add pre-emphasis, for example "copy prohibited; without
  // pre-emphasis".
  if (reader.GetTrackKind(track) == 0)
    flags += std::string("; ") + (reader.GetTrackPreEmphasis(track) ? "with pre-emphasis" : "without pre-emphasis");
  return flags;
}

// Plain-text format shows the caption literally, and adjustSize fits the label to that text.
QLabel* BottomCaption(QWidget* panel, const char* text, int x, int y) {
  auto* label = new QLabel(QString::fromLatin1(text), panel);
  label->setTextFormat(Qt::PlainText);
  label->move(x, y);
  label->adjustSize();
  return label;
}

// A fixed 100×24 edit that cannot be typed in or focused, painted in the button colour so it reads
// as a displayed value rather than an input.
QLineEdit* BottomEdit(QWidget* panel, const char* name, int x, int y) {
  auto* edit = new QLineEdit(panel);
  edit->setObjectName(name);
  edit->setGeometry(x, y, 100, 24);
  edit->setReadOnly(true);
  edit->setFocusPolicy(Qt::NoFocus);
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Button));
  edit->setPalette(palette);
  return edit;
}

}  // namespace

// ---- Table of contents ----------------------------------------------------------------------

TTOCSheet::TTOCSheet(QWidget* owner) : TPropTable(owner) {
  SetCaption("TOC");
  SetHelpContext(1521);
}

// Without a reader the list keeps whatever it showed before.
void TTOCSheet::Fill() {
  if (!Reader) return;
  const TCDReader& reader = *Reader;
  BuildColumns(*this, {{"Track", 50}, {"Type", 110}, {"Start", 60}, {"Blocks", 70}, {"Length", 70}, {"Flags", 100}});
  {
    TListUpdate update(ListView);
    ListView->clear();
    // LoadLayout runs after BuildColumns has set the design widths, so whatever it loads is
    // applied over them.
    LoadLayout();
    // The reader's tables hold at most kMaxTracks tracks and kMaxTocEntries sessions.
    const int tracks = std::min(reader.GetTrackCount(), kMaxTracks);
    for (int i = 0; i < tracks; ++i) {
      const int32_t length = reader.GetTrackLength(i);
      // The Length column is the block count times 2352 bytes per raw sector. Widening through
      // uint32_t to int64_t keeps the product from overflowing: 1,000,000 blocks give
      // 2,352,000,000 bytes, which is past the int32_t range.
      AddRow(ListView, {Numbered(i + 1), TrackType(reader, i), Unsigned(reader.GetTrackStart(i)), Unsigned(length),
                        FormatBytesAsMsf(int64_t(uint32_t(length)) * 2352, 2352), TrackFlags(reader, i)});
    }
    // The lead-out row appears only when the reader gives a nonzero lead-out. It shows "  100" in
    // the number column and fills just three cells.
    if (reader.GetLeadOut() != 0) AddRow(ListView, {"  100", "Lead-out", Unsigned(reader.GetLeadOut())});
  }
  // Scaling runs after the block closes, once the TListUpdate object is gone.
  ScaleControls();
}

void TTOCSheet::SaveLayout() { SaveListViewColumns(ListView, kTocColumns); }
void TTOCSheet::LoadLayout() { LoadListViewColumns(ListView, kTocColumns); }

// ---- Sessions ------------------------------------------------------------------------------

TSessionsSheet::TSessionsSheet(QWidget* owner) : TPropTable(owner) {
  SetCaption("Sessions");
  SetHelpContext(1522);
  // The bottom panel is fixed at 100 pixels high and made visible. It holds the two captioned,
  // read-only edits that Fill writes the disc state and the maximum start time into.
  BottomPanel->setFixedHeight(100);
  BottomPanel->show();
  BottomCaption(BottomPanel, "Disc State:", 20, 46);
  DiscStateEdit = BottomEdit(BottomPanel, "DiscStateEdit", 90, 42);
  BottomCaption(BottomPanel, "Max Start Time:", 230, 46);
  MaxStartTimeEdit = BottomEdit(BottomPanel, "MaxStartTimeEdit", 330, 42);
}

void TSessionsSheet::Fill() {
  if (!Reader) return;
  const TCDReader& reader = *Reader;
  BuildColumns(*this, {{"Num", 50},
                       {"Disc Type", 100},
                       {"First Track", 80},
                       {"Last Track", 80},
                       {"Lead-out", 80},
                       {"Next", 60}});
  {
    TListUpdate update(ListView);
    ListView->clear();
    LoadLayout();
    // The session count is capped at kMaxTocEntries, just as tracks are capped at kMaxTracks.
    const int sessions = std::min<int>(reader.GetSessionCount(), kMaxTocEntries);
    for (int i = 0; i < sessions; ++i)
      AddRow(ListView, {Numbered(i + 1), NameOf(kSessionFormats, reader.GetSessionFormat(i)),
                        FormatTwoDigits(reader.GetSessionFirstTrack(i)),
                        FormatTwoDigits(reader.GetSessionLastTrack(i)), reader.GetSessionLeadOutText(i),
                        reader.GetSessionNextStartText(i)});
    MaxStartTimeEdit->setText(QString::fromStdString(reader.GetMaxStartText()));
    // The disc state is taken from whether the reader reports the disc as appendable.
    DiscStateEdit->setText(reader.IsDiscAppendable() ? QStringLiteral("still \"open\"")
                                                     : QStringLiteral("\"closed\""));
  }
  ScaleControls();
}

void TSessionsSheet::SaveLayout() { SaveListViewColumns(ListView, kSessionsColumns); }
void TSessionsSheet::LoadLayout() { LoadListViewColumns(ListView, kSessionsColumns); }

// ---- Boot record -----------------------------------------------------------------------------

TBootableCDSheet::TBootableCDSheet(QWidget* owner) : TPropTable(owner) {
  SetCaption("Bootable CD");
  SetHelpContext(1523);
}

void TBootableCDSheet::Fill() {
  if (!Reader) return;
  const TCDReader& reader = *Reader;
  // The boot tab always has two columns, whatever layout was used before.
  ListView->setColumnCount(2);
  ListView->setHeaderLabels({QStringLiteral("Parameter (El Torito Spec.)"), QStringLiteral("Content")});
  const int client = PageControlClientWidth(this);
  // The columns split the client width in half, and an odd width gives the extra pixel to the
  // second column: 401 becomes 200 and 201.
  ListView->setColumnWidth(0, client / 2);
  ListView->setColumnWidth(1, client - client / 2);
  {
    TListUpdate update(ListView);
    ListView->clear();
    LoadLayout();
    // The load segment is shown as uppercase hex padded to at least three digits, with "h"
    // appended: 0x1F shows as "01Fh".
    const QString segment =
        QString::number(reader.GetBootLoadSegment(), 16).toUpper().rightJustified(3, QLatin1Char('0')) + "h";
    // The seven boot rows are always added in this fixed order, each a parameter name and its
    // content.
    AddRow(ListView, {"Boot catalog location", std::to_string(reader.GetBootCatalogSector())});
    AddRow(ListView, {"Manufacturer (developer)", reader.GetBootId()});
    AddRow(ListView, {"Platform", NameOf(kBootPlatforms, reader.GetBootPlatform())});
    AddRow(ListView, {"Boot media type", NameOf(kBootMediaTypes, reader.GetBootMediaType())});
    AddRow(ListView, {"Load Segment", segment.toStdString()});
    AddRow(ListView, {"Sector Count", std::to_string(reader.GetBootSectorCount())});
    AddRow(ListView, {"Load RBA", std::to_string(reader.GetBootLoadSector())});
  }
  ScaleControls();
}

void TBootableCDSheet::SaveLayout() { SaveListViewColumns(ListView, kBootColumns); }
void TBootableCDSheet::LoadLayout() { LoadListViewColumns(ListView, kBootColumns); }

}  // namespace vt

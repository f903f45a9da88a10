// The Properties commands. On files, folders and audio tracks: the General
// sheet of the selection (with the totals of the selected folders' trees,
// read under the progress dialog) and the Folder sheet of the folder that
// holds them. On volume entries of the root view: one dialog per entry with
// the drive's sheets (a drive without disc), its volume sheet, the image
// file's fields (a stored short image) and the disc's sheets (table of
// contents, sessions, boot record).
#include <QPointer>
#include <algorithm>

#include "disc/model/kDepot.h"
#include "disc/reader/dCdRead.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/kImgList.h"
#include "foundation/ui/kSysUtilUi.h"
#include "operations/dFldRead.h"
#include "platform/pDevices.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "shell/properties/dDiscTab.h"
#include "shell/properties/dDrvTab.h"
#include "shell/properties/dGenTab.h"
#include "shell/properties/dLocTab.h"
#include "shell/properties/dMyProp.h"
#include "shell/properties/dVolTab.h"

namespace vt {

namespace {

// The icon of a name from a disc: only its extension matters, and a "/" in
// it must not turn it into a folder key.
int FileIconOf(const std::string& name) {
  // An empty name still asks the icon list with a key: "_" stands for it.
  std::string key = name.empty() ? std::string("_") : name;
  std::replace(key.begin(), key.end(), '/', '_');
  return ShellIconsLarge().GetIconIndex(key);
}

// The trailing "/" marks the folder key, which FileIconOf can never produce since it turns every
// "/" into "_".
int FolderIcon() { return ShellIconsLarge().GetIconIndex("folder/"); }

std::string TypeName(int icon) { return ShellIconsLarge().GetTypeName(icon); }

std::string Counts(int64_t files, int64_t folders) {
  // No singular form: Counts(1, 0) gives "1 Files, 0 Folders".
  return std::to_string(files) + " Files" + ", " + std::to_string(folders) + " Folders";
}

std::string HiddenState(int64_t hidden, int64_t counted) {
  // Three states: "0" when nothing is hidden, "1" when the hidden count reaches the counted total,
  // "-1" otherwise; e.g. 2 hidden of 5 gives "-1", 5 of 5 gives "1".
  if (hidden <= 0) return "0";
  return hidden >= counted ? "1" : "-1";
}

// What the drive sheets show, asked of the drive before the dialog is built
// (every command pumps events).
struct TDriveFacts {
  std::vector<std::string> identity;  // vendor, product, revision, device
  uint8_t capabilities[kDriveCapabilityBytes] = {};
  // The room offered to GetCapabilities, then what it filled; 0 means no capabilities sheet is
  // added.
  uint32_t capabilityLength = 0;
  std::vector<std::string> features;
};

// The device node of a drive; an emulated drive has none of its own.
std::string DriveDeviceText(char letter) {
  const std::string node = platform::DeviceTable::Instance().NodeOf(letter);
  // rfind with position 0 only tests the prefix, so only a node under /dev/ is shown as the
  // device.
  return node.rfind("/dev/", 0) == 0 ? node : std::string("Emulated drive");
}

TDriveFacts AskDrive(TCDReader& reader, char letter) {
  TDriveFacts facts;
  facts.identity = {reader.GetVendor(), reader.GetProduct(), reader.GetProductRevision(), DriveDeviceText(letter)};
  // The whole buffer is offered. A failed query drops the length to 0, and a failed feature query
  // empties the list, so AddDriveSheets leaves those sheets out.
  facts.capabilityLength = sizeof facts.capabilities;
  if (!reader.GetCapabilities(facts.capabilities, facts.capabilityLength)) facts.capabilityLength = 0;
  if (!reader.GetFeatureList(facts.features)) facts.features.clear();
  return facts;
}

void AddDriveSheets(TPropertyForm& dialog, const TDriveFacts& facts, int icon, TFolderId id) {
  // The identity sheet is always added; the capabilities and features sheets only when their
  // queries gave something.
  dialog.AddSheet(new TDrvSheet, icon, id, facts.identity);
  if (facts.capabilityLength > 0) {
    auto* caps = new TDrvCap;
    caps->SetCapabilities(facts.capabilities, uint16_t(facts.capabilityLength));
    dialog.AddSheet(caps, icon, id, {});
  }
  if (!facts.features.empty()) dialog.AddSheet(new TDrvFeatures, icon, id, facts.features);
}

void AddDiscSheets(TPropertyForm& dialog, TCDReader& reader, int icon, TFolderId id) {
  // Every disc sheet gets the reader before it is added: the table of contents always, sessions
  // only with a nonzero session count, the boot record only with a nonzero boot catalog sector.
  auto add = [&](TPropSheet* sheet) {
    sheet->Reader = &reader;
    dialog.AddSheet(sheet, icon, id, {});
  };
  add(new TTOCSheet);
  if (reader.GetSessionCount() != 0) add(new TSessionsSheet);
  if (reader.GetBootCatalogSector() != 0) add(new TBootableCDSheet);
}

}  // namespace

std::string PropertySizeText(int64_t bytes) {
  // At or above KByteSize the exact count follows, so N bytes gives FormatSize(N) followed by " (
  // N bytes )"; below it, only the formatted size.
  std::string text = FormatSize(bytes);
  if (bytes >= KByteSize) text += " ( " + std::to_string(bytes) + " " + "bytes" + " )";
  return text;
}

namespace {

// Copies the selected records into picked; folders and files get their indices there.
void PickSelection(const TViewerSelection& selection, TFileCollection& source, TFileCollection& picked,
                   std::vector<int32_t>& folders, std::vector<int32_t>& files) {
  // Folders take negative indices in picked and files start at 0: two folders and one file give
  // folders {-1, -2} and files {0}, the indices GetName, GetFlags and GetDateText take below.
  for (int32_t item : selection.folderIndices) {
    *picked.Folders().AppendRecord() = *source.GetItem(item);
    folders.push_back(-picked.FolderCount());
  }
  for (int32_t item : selection.fileIndices) {
    *picked.Files().AppendRecord() = *source.GetItem(item);
    files.push_back(picked.FileCount() - 1);
  }
}

// The folder every picked item lies in; none when they lie in several.
TFolderId SelectionParent(TFileCollection& picked, std::vector<int32_t>& folders, std::vector<int32_t>& files) {
  // With no folders the files decide alone; otherwise the folders' parent must also be the files'
  // parent, or no single location is shown.
  if (folders.empty()) return CommonParentId(&picked, files.data(), int32_t(files.size()));
  const TFolderId parent = CommonParentId(&picked, folders.data(), int32_t(folders.size()));
  if (parent != kNoFolderId && !files.empty() && CommonParentId(&picked, files.data(), int32_t(files.size())) != parent)
    return kNoFolderId;
  return parent;
}

}  // namespace

TSheetPlan TVTrack::BuildGeneralSheet(TExplorerForm* window) {
  // The root view lists volume entries, which ShowEntryProperties handles, so it gets no plan.
  if (!TExplorerForm::IsOpen(window)) return {};
  TViewer* viewer = window->CurrentViewer();
  if (!viewer || viewer == window->RootViewer()) return {};
  return BuildGeneralSheet(window, viewer, window->IsAudioViewer(viewer));
}

TSheetPlan TVTrack::BuildGeneralSheet(QWidget* window, TViewer* viewer, bool audio) {
  TSheetPlan plan;
  if (!window || !viewer || !viewer->Collection()) return plan;
  const TViewerSelection selection = viewer->GetSelection();
  if (selection.FileCount() + selection.FolderCount() == 0) return plan;

  // The selected records, copied: the viewer's listing may be replaced while
  // the folder totals pump events.
  TFileCollection picked;
  std::vector<int32_t> folders, files;
  PickSelection(selection, *viewer->Collection(), picked, folders, files);
  const TFolderId parent = SelectionParent(picked, folders, files);

  TFolderTotals inside;
  // Folder trees are walked only when folders are picked; a false return from the gathering gives
  // the empty plan, so no dialog appears.
  if (!folders.empty()) {
    TFolderReading worker(*this);
    TOperationScope scope(*this);
    if (!worker.GatherFoldersInfo(WindowRefOf(window), picked, folders, inside)) return plan;
  }
  // The viewer's size of the selection plus the bytes inside the folder trees, added with
  // AddSizes.
  const int64_t bytes = AddSizes(selection.totalSize, inside.TotalBytes);
  // Hidden items within the trees plus the selected items themselves that are hidden.
  int64_t hidden = inside.HiddenCount;
  for (int32_t item : folders) hidden += (picked.GetFlags(item) & efHidden) ? 1 : 0;
  for (int32_t item : files) hidden += (picked.GetFlags(item) & efHidden) ? 1 : 0;
  // Counts include the selected items and everything inside their trees: one folder holding four
  // files, one of them hidden, gives 5 counted and 1 hidden, so the state is "-1".
  const int64_t fileCount = int64_t(files.size()) + inside.FileCount;
  const int64_t folderCount = int64_t(folders.size()) + inside.FolderCount;
  const std::string hiddenState = HiddenState(hidden, fileCount + folderCount);

  std::string location;
  // Empty when the items lie in several folders; an audio view shows its root prefix and a
  // backslash instead of a folder path.
  if (parent != kNoFolderId) location = audio ? GetRootPrefix(parent) + "\\" : GetFolderPath(parent);
  const std::string size = PropertySizeText(bytes);

  // One item gets a file or folder sheet; a file's date is given twice, and a folder's counts are
  // of its contents only, not of itself.
  if (files.size() + folders.size() == 1) {
    if (files.size() == 1) {
      const std::string name = picked.GetName(files[0]);
      const std::string date = picked.GetDateText(files[0]);
      plan.icon = FileIconOf(name);
      plan.strings = {name, TypeName(plan.icon), location, size, date, date, hiddenState};
      plan.sheet = std::make_unique<TFilSheet>();
      plan.sheet->Title = "Properties: " + name;
    } else {
      const std::string name = picked.GetName(folders[0]);
      plan.icon = FolderIcon();
      plan.strings = {name,     TypeName(plan.icon), location, size, Counts(inside.FileCount, inside.FolderCount),
                      picked.GetDateText(folders[0]), hiddenState};
      plan.sheet = std::make_unique<TFolSheet>();
      plan.sheet->Title = "Properties: " + name;
    }
  } else {
    // Folders only give the folder type; files only give one type when every file's icon matches
    // the first's; any mix of files and folders stays "Multiple Types".
    std::string type = "Multiple Types";
    if (files.empty()) {
      type = "All of Type " + TypeName(FolderIcon());
    } else if (folders.empty()) {
      const int first = FileIconOf(picked.GetName(files[0]));
      if (std::all_of(files.begin(), files.end(), [&](int32_t f) { return FileIconOf(picked.GetName(f)) == first; }))
        type = "All of Type " + TypeName(first);
    }
    plan.icon = siMultiFolder;
    plan.strings = {Counts(fileCount, folderCount), type, location, size, hiddenState};
    plan.sheet = std::make_unique<TMultiSheet>();
    // The title names the first picked folder, or the first file when there are none, followed by
    // ",...".
    plan.sheet->Title =
        "Properties: " + picked.GetName(folders.empty() ? files[0] : folders[0]) + ",...";
  }
  plan.id = parent;
  return plan;
}

TSheetPlan TVTrack::BuildLocationSheet(QWidget*, TFolderId folder) {
  TSheetPlan plan;
  if (folder == kNoFolderId) return plan;
  const TFolderId parent = GetParentFolder(folder);
  std::string name, date, location, hidden = "0";
  // A folder without parent shows its full path as name and the entry date; otherwise its name,
  // date and hidden flag come from its parent's listing, and if it is not found there they stay
  // empty and "0".
  if (parent == kNoFolderId) {
    name = GetFolderPath(folder);
    date = FormatFileTime(GetEntryDate(folder));
  } else {
    location = GetFolderPath(parent);
    TFileCollection siblings;
    ReadFolder(parent, &siblings, nullptr, nullptr, nullptr);
    for (int32_t i = -siblings.FolderCount(); i < 0; ++i) {
      if (siblings.GetFolderId(i) != folder) continue;
      name = siblings.GetName(i);
      date = siblings.GetDateText(i);
      hidden = (siblings.GetFlags(i) & efHidden) ? "1" : "0";
      break;
    }
  }
  TFileCollection own;
  ReadFolder(folder, &own, nullptr, nullptr, nullptr);
  int64_t bytes = 0;
  // Only the files directly in the folder are summed, unlike the General sheet, which walks whole
  // trees.
  for (int32_t i = 0; i < own.FileCount(); ++i) bytes = AddSizes(bytes, own.GetSize(i));
  plan.icon = FolderIcon();
  // The id handed to the sheet is the parent's, so a top folder's sheet gets kNoFolderId.
  plan.id = parent;
  plan.strings = {name, TypeName(plan.icon), location, PropertySizeText(bytes),
                  Counts(own.FileCount(), own.FolderCount()), date, hidden};
  plan.sheet = std::make_unique<TLocSheet>();
  return plan;
}

void TVTrack::ShowItemProperties(TExplorerForm* window) {
  if (!TExplorerForm::IsOpen(window)) return;
  TViewer* viewer = window->CurrentViewer();
  if (!viewer || viewer == window->RootViewer()) return;
  ShowPropertiesOf(window, viewer, window->IsAudioViewer(viewer));
}

void TVTrack::ShowViewerProperties(QWidget* window, TViewer* viewer) {
  // The root viewer is refused here too; the audio case comes from the viewer's type rather than
  // from an explorer window.
  if (!window || !viewer || qobject_cast<TViewerRoot*>(viewer)) return;
  ShowPropertiesOf(window, viewer, qobject_cast<TViewerAudio*>(viewer) != nullptr);
}

void TVTrack::ShowPropertiesOf(QWidget* window, TViewer* viewer, bool audio) {
  if (viewer->SelectedCount() == 0) return;
  QPointer<QWidget> owner(window);
  // The dialog exists before BuildGeneralSheet, which may pump events while folder totals are
  // gathered; the guarded pointers tell afterwards whether the dialog or the owner window went
  // away.
  QPointer<TPropertyForm> dialog(new TPropertyForm(window));
  TSheetPlan general = BuildGeneralSheet(window, viewer, audio);
  if (!dialog) return;
  // Nothing to show, or the owner closed: the unused dialog is deleted here.
  if (!general.sheet || !owner) {
    delete dialog.data();
    return;
  }
  // Caption and id are read before release() hands the sheet to the dialog and empties
  // general.sheet.
  const std::string caption = general.sheet->Title;
  const TFolderId id = general.id;
  dialog->AddSheet(general.sheet.release(), general.icon, general.id, general.strings);
  // The Folder sheet needs one common parent and is not built for audio views; reading folders may
  // pump events again, so the dialog is checked once more.
  if (id != kNoFolderId && !audio) {
    TSheetPlan location = BuildLocationSheet(window, id);
    if (!dialog) return;
    if (location.sheet) dialog->AddSheet(location.sheet.release(), location.icon, location.id, location.strings);
  }
  ShowPropertyForm(dialog, caption, 0);
}


// ---- Volume entries ----------------------------------------------------------------------

std::vector<std::string> TVTrack::ImageFileFields(TFolderId id) {
  // Returns name/value pairs flattened in one list, 20 strings in all: four about the image file,
  // then six header texts; empty when the entry has no volume.
  const TVolumeEntry* entry = Entry(id);
  if (!entry || !entry->Volume) return {};
  TVolume& volume = *entry->Volume;
  const TVolumeSection& header = volume.Header();
  std::vector<std::string> pairs = {"Name",          volume.ImagePath(),
                                    "Size",          FormatSize(volume.GetImageFileSize()),
                                    "Creation Date", FormatFileTime(volume.GetImageFileTime()),
                                    "MS-DOS Name",   volume.GetImageShortPath()};
  const std::pair<const char*, std::string> texts[] = {
      {"Publisher", header.GetPublisher()},     {"Preparer", header.GetPreparer()},
      {"Application", header.GetApplication()}, {"Copyright", header.GetCopyrightFile()},
      {"Abstract", header.GetAbstractFile()},   {"Bibliography", header.GetBibliographicFile()}};
  for (const auto& [field, text] : texts) {
    pairs.push_back(field);
    pairs.push_back(text.empty() ? std::string("None") : text);
  }
  return pairs;
}

void TVTrack::ShowEntryProperties(TExplorerForm* window) {
  // Only from the root view, whose selected file indices are volume entries.
  if (!TExplorerForm::IsOpen(window) || window->CurrentViewer() != window->RootViewer()) return;
  const std::vector<int32_t> selected = window->RootViewer()->GetSelection().fileIndices;
  // The drive queries pump events: disc changes wait until the dialogs are built.
  TOperationScope scope(*this);
  QPointer<TExplorerForm> owner(window);
  int k = 0;
  for (int32_t index : selected) {
    if (!owner) return;
    const TFolderId id = MakeEntryId(index);
    const TVolumeEntry* entry = Entry(id);
    if (!entry) continue;
    TCDReader* reader = entry->Reader;
    // Kind, flags, letter and reader are copied, since the entry may be replaced while the drive
    // is queried.
    const int kind = entry->Kind;
    const uint8_t flags = entry->Flags;
    const char letter = entry->Letter;
    // Drive sheets only for a drive without disc; disc sheets only for audio, data and mixed CDs;
    // both need a reader.
    const bool driveSheets = kind == ekNoDisc && reader;
    const bool discSheets = (kind == ekAudioCD || kind == ekDataCD || kind == ekMixedCD) && reader;
    // Everything asked of the drive is asked before the dialog exists: the
    // commands pump events, and the window may close meanwhile.
    TDriveFacts drive;
    if (driveSheets) drive = AskDrive(*reader, letter);
    std::vector<std::string> strings;
    // Volume strings only for data or audio entries; data and mixed discs add compression and
    // profile, audio discs the media catalog number.
    if (flags & (efEntryData | efEntryAudio)) {
      strings = {GetEntryName(id), GetEntryKindText(id), PropertySizeText(GetEntrySize(id)),
                 FormatFileTime(GetEntryDate(id))};
      if ((kind == ekDataCD || kind == ekMixedCD) && reader) {
        strings.push_back(reader->IsCompressed() ? "Yes" : "No");
        strings.push_back(reader->GetProfileName());
      } else if (kind == ekAudioCD && reader) {
        strings.push_back(reader->GetMediaCatalogNumber());
      }
    }
    // If the window closed or the entry at this id is no longer the same object, the command
    // returns without building dialogs for the remaining entries.
    if (!owner || Entry(id) != entry) return;
    auto* dialog = new TPropertyForm(window);
    if (driveSheets) AddDriveSheets(*dialog, drive, kind, id);
    if (flags & (efEntryData | efEntryAudio)) {
      TPropSheet* sheet = nullptr;
      // The sheet follows the kind, and the kind is also passed where the icon goes; renaming on
      // the data sheet goes to RenameVolume.
      if (kind == ekDataCD || kind == ekMixedCD) {
        auto* data = new TDataCDSheet;
        data->OnRename = [this](TFolderId folder, const std::string& name) { RenameVolume(folder, name); };
        sheet = data;
      } else if (kind == ekAudioCD) {
        sheet = new TAudioCDSheet;
      } else {
        sheet = new TVolSheet;
      }
      dialog->AddSheet(sheet, kind, id, strings);
    }
    // Image and mirror entries with a volume get the image file's fields.
    if ((kind == ekImage || kind == ekMirror) && entry->Volume)
      dialog->AddSheet(new TImageFileSheet, kind, id, ImageFileFields(id));
    if (discSheets) AddDiscSheets(*dialog, *reader, kind, id);
    ShowPropertyForm(dialog, "Properties: " + GetEntryCaption(id), k);
    // k counts the dialogs that got at least one sheet, and is passed to ShowPropertyForm for the
    // next one.
    if (dialog->SheetCount() > 0) ++k;
  }
}

}  // namespace vt

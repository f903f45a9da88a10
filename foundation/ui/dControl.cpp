#include "foundation/ui/dControl.h"

#include <QFileDialog>

#include "foundation/kSysUtil.h"

namespace vt {

namespace {

bool RunTypedDialog(QWidget* owner, bool save, const std::string& fileName, const std::string& extension,
                    const std::string& title, const std::string& initialFolder, std::string& result) {
  result.clear();
  QFileDialog dialog(owner, QString::fromStdString(title),
                     QString::fromStdString(initialFolder.size() > 1 ? RemoveTrailingSlash(initialFolder)
                                                                     : initialFolder));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(QString::fromStdString(extension));
  dialog.setNameFilter(QString::fromStdString(TypedFileFilter(extension)));
  // The suggestion often comes from a disc's label: as a file name it names
  // no other folder.
  if (!fileName.empty()) dialog.selectFile(QString::fromStdString(MakeSafeFileName(fileName)));
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || chosen.front().isEmpty()) return false;
  result = chosen.front().toStdString();
  return true;
}

}  // namespace

std::string TypedFileFilter(const std::string& extension) {
  const std::string lower = QString::fromStdString(extension).toLower().toStdString();
  return extension + " Files (*." + lower + ")";
}

bool ExecuteSaveDialog(QWidget* owner, const std::string& fileName, const std::string& extension,
                       const std::string& title, const std::string& initialFolder, std::string& result) {
  return RunTypedDialog(owner, true, fileName, extension, title, initialFolder, result);
}

bool ExecuteOpenDialog(QWidget* owner, const std::string& fileName, const std::string& extension,
                       const std::string& title, const std::string& initialFolder, std::string& result) {
  return RunTypedDialog(owner, false, fileName, extension, title, initialFolder, result);
}

}  // namespace vt

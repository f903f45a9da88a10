/*
 * Builds the chooser dialog and hands it to the audio compression layer. The tag list drives the
 * format list through its currentIndexChanged signal, which is connected only after the tags are
 * added, so filling the tags does not fill formats. Select at the end of construction then fills
 * and picks both lists. InstallAcmChooser gives the layer a callback that runs the dialog modally
 * and writes the chosen indices back into the request only when the user presses OK.
 */
#include "foundation/ui/kAcmChooser.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/kMsgService.h"
#include "foundation/ui/kSysUtilUi.h"

namespace vt {

TAcmFormatChooser::TAcmFormatChooser(QWidget* owner, const platform::AcmChooserRequest& request)
    : QDialog(owner) {
  setObjectName(QStringLiteral("TAcmFormatChooser"));
  setWindowTitle(QString::fromStdString(request.title));
  tags_ = new QComboBox(this);
  tags_->setObjectName(QStringLiteral("FormatTagComboBox"));
  formats_ = new QComboBox(this);
  formats_->setObjectName(QStringLiteral("FormatComboBox"));
  for (const auto& t : platform::AcmFormatCatalog()) tags_->addItem(QString::fromStdString(t.name));
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("&Format:"), tags_);
  form->addRow(QStringLiteral("&Attributes:"), formats_);
  // In the order of every other dialog and box of the program: OK, Cancel,
  // Help; Help and F1 show the page whose Options button opens the chooser.
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  auto* help = new QPushButton(QStringLiteral("&Help"), this);
  ok->setObjectName(QStringLiteral("OkButton"));
  cancel->setObjectName(QStringLiteral("CancelButton"));
  help->setObjectName(QStringLiteral("HelpButton"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(help, &QPushButton::clicked, this, [] { MessageService().ShowHelp(kAcmChooserHelp); });
  ShowHelpOnF1Key(this, [] { return kAcmChooserHelp; });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* b : {ok, cancel, help}) buttons->addWidget(b);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  connect(tags_, &QComboBox::currentIndexChanged, this, [this](int tag) { FillFormats(tag); });
  // Negative indices from the request fall back to the first tag and its first format.
  Select(std::max(request.tag, 0), std::max(request.format, 0));
}

// Clears the formats, then lists those of the given tag. A tag outside the catalogue, such as -1
// when no tag is current, leaves the list empty.
void TAcmFormatChooser::FillFormats(int tag) {
  formats_->clear();
  const auto& catalog = platform::AcmFormatCatalog();
  if (tag < 0 || size_t(tag) >= catalog.size()) return;
  for (const auto& f : catalog[size_t(tag)].formats) formats_->addItem(QString::fromStdString(f.text));
  formats_->setCurrentIndex(0);
}

void TAcmFormatChooser::Select(int tag, int format) {
  // setCurrentIndex emits no change for the index already current, so the signal would not fill
  // the formats. When the tag is already current and its formats are still empty, they are filled
  // directly.
  if (tag != tags_->currentIndex()) tags_->setCurrentIndex(tag);
  else if (formats_->count() == 0) FillFormats(tag);
  // A format outside the filled list keeps the first format that FillFormats selected.
  if (format >= 0 && format < formats_->count()) formats_->setCurrentIndex(format);
}

int TAcmFormatChooser::TagIndex() const { return tags_->currentIndex(); }
int TAcmFormatChooser::FormatIndex() const { return formats_->currentIndex(); }

void InstallAcmChooser() {
  platform::SetAcmChooser([](platform::AcmChooserRequest& request) {
    TAcmFormatChooser dialog(static_cast<QWidget*>(request.owner), request);
    // On cancel the request keeps its old tag and format, and false tells the layer nothing was
    // chosen.
    if (ShowModalCentered(static_cast<QWidget*>(request.owner), &dialog, false) != QDialog::Accepted) return false;
    request.tag = dialog.TagIndex();
    request.format = dialog.FormatIndex();
    return true;
  });
}

}  // namespace vt

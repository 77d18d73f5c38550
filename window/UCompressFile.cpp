#include "window/UCompressFile.h"

#include "codec/CompressionLevel.h"
#include "codec/FileCodec.h"
#include "faces/FailureTexts.h"
#include "faces/SeveralFiles.h"
#include "toolkit/ToolkitTexts.h"
#include "window/CodecFileName.h"
#include "window/CommandProgress.h"
#include "window/UCompressFileForm.h"

namespace window {

using codec::TZCompressionLevel;

namespace {

// The level the level box's text names: exactly, case and blanks included ("max" or "Max "
// keep the default). "Fastest" stores without compression, which is what the level box has
// always meant by it.
TZCompressionLevel LevelInBox(const Text& text) {
  for (const codec::CompressionLevelRow& row : codec::kCompressionLevels) {
    if (!row.boxText.empty() && text == toolkit::FromUtf8(row.boxText)) return row.level;
  }
  return codec::kDefaultLevel;
}

}  // namespace

TFCompressFile::TFCompressFile(toolkit::Application& application)
    : application_(application),
      form_(application.CreateForm(FCompressFileDescription())),
      EditFile(form_->FindControl("EditFile")),
      cmbLevel(form_->FindControl("cmbLevel")),
      OpenDialog(form_->FindFileOpenDialog("OpenDialog")) {
  form_->Bind("SbFileClick", [this] { SbFileClick(); });
  form_->Bind("cmdCompressClick", [this] { cmdCompressClick(); });
  form_->Bind("cmdUncompressClick", [this] { cmdUncompressClick(); });
  form_->BindFileDrop([this](const std::vector<Text>& names) { SetFileNames(names); });
  application.SetFailureText(
      [](const std::exception& failure) { return toolkit::FromUtf8(faces::FailureLine(failure)); });
  FormCreate();
}

void TFCompressFile::FormCreate() {
  gsExePath = FolderPart(application_.ExeName());
}

void TFCompressFile::SbFileClick() {
  OpenDialog.SetDefaultExt(u"");
  OpenDialog.SetOptions(toolkit::FileOpenDialog::kFileMustExist);
  // Untrimmed on purpose: the folder of whatever the box shows, blanks and all.
  Text folder = FolderPart(EditFile.GetText());
  if (folder.empty()) folder = gsExePath;
  OpenDialog.SetInitialDir(folder);
  OpenDialog.SetFileName(u"");
  if (!OpenDialog.Execute()) return;
  const Text chosen = OpenDialog.FileName();
  // The dialog has made the chosen file's folder current, so a bare name opens the same file.
  if (AsciiUpper(gsExePath) == AsciiUpper(FolderPart(chosen))) {
    EditFile.SetText(NamePart(chosen));
  } else {
    EditFile.SetText(chosen);
  }
}

void TFCompressFile::SetFileNames(const std::vector<Text>& names) {
  if (names.empty()) return;
  if (names.size() == 1) {
    handedOver_.clear();
    EditFile.SetText(names.front());
  } else {
    handedOver_ = names;
    EditFile.SetText(faces::QuotedNames(names));
  }
}

std::vector<Text> TFCompressFile::NamesInBox() const {
  // The list stands only while the box shows exactly what was put there: a name typed or
  // picked since is one name, whatever it holds.
  if (!handedOver_.empty() && EditFile.ShowsTextAsSet() &&
      EditFile.GetText() == faces::QuotedNames(handedOver_)) {
    return handedOver_;
  }
  Text name = NameInBox();
  if (name.empty()) return {};
  return {std::move(name)};
}

void TFCompressFile::RunOnSeveral(const faces::CommandOptions& options,
                                  const std::vector<Text>& names) {
  faces::SeveralFilesOutcome outcome;
  form_->RunWithProgress(
      faces::SeveralFilesCaption(options.operation, names.front(), 0, names.size()),
      [&](toolkit::WorkProgress& work) { faces::RunSeveralFiles(options, names, work, outcome); });
  if (outcome.failures.empty()) {
    application_.ShowMessage(faces::SeveralFilesSummary(options.operation, outcome));
  } else {
    application_.ShowError(faces::SeveralFilesSummary(options.operation, outcome));
  }
}

Text TFCompressFile::NameInBox() const {
  // Trimming is for what a person types; a name the system handed over is the file's own,
  // and "a.txt " must not become another file, "a.txt".
  if (EditFile.ShowsTextAsSet()) return EditFile.GetText();
  return TrimBlanks(EditFile.GetText());
}

void TFCompressFile::cmdCompressClick() {
  toolkit::WaitCursor wait(application_);
  const std::vector<Text> names = NamesInBox();
  if (names.empty()) return;
  const TZCompressionLevel level = LevelInBox(cmbLevel.GetText());
  if (names.size() > 1) {
    RunOnSeveral({.operation = codec::Operation::kCompress, .level = level}, names);
    return;
  }
  const Text& name = names.front();
  // Run while the window goes on painting, with a progress dialog should it take long.
  const CommandFiles files = CompressFiles(name);
  form_->RunWithProgress(u"Compressing " + NamePart(name), [&](toolkit::WorkProgress& work) {
    CommandProgress progress(work);
    codec::CompressFile(CodecFileName(files.source), CodecFileName(files.destination), level,
                        &progress);
  });
  application_.ShowMessage(u"File successfully compressed!");
}

void TFCompressFile::cmdUncompressClick() {
  toolkit::WaitCursor wait(application_);
  const std::vector<Text> names = NamesInBox();
  if (names.empty()) return;
  if (names.size() > 1) {
    RunOnSeveral({.operation = codec::Operation::kUncompress}, names);
    return;
  }
  const CommandFiles files = UncompressFiles(names.front());
  form_->RunWithProgress(u"Uncompressing " + NamePart(files.source),
                         [&](toolkit::WorkProgress& work) {
                           CommandProgress progress(work);
                           codec::UncompressFile(CodecFileName(files.source),
                                                 CodecFileName(files.destination), &progress);
                         });
  application_.ShowMessage(u"File successfully uncompressed!");
}

}  // namespace window

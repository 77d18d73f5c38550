#include "window/UCompressFile.h"

#include "codec/FileCodec.h"
#include "window/CodecFileName.h"
#include "window/CommandProgress.h"
#include "window/UCompressFileForm.h"

namespace window {

using codec::TZCompressionLevel;

TFCompressFile::TFCompressFile(toolkit::Application& application)
    : application_(application),
      form_(application.CreateForm(FCompressFileDescription())),
      EditFile(form_->FindControl("EditFile")),
      cmbLevel(form_->FindControl("cmbLevel")),
      OpenDialog(form_->FindFileOpenDialog("OpenDialog")) {
  form_->Bind("SbFileClick", [this] { SbFileClick(); });
  form_->Bind("cmdCompressClick", [this] { cmdCompressClick(); });
  form_->Bind("cmdUncompressClick", [this] { cmdUncompressClick(); });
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

Text TFCompressFile::NameInBox() const {
  // Trimming is for what a person types; a name the system handed over is the file's own,
  // and "a.txt " must not become another file, "a.txt".
  if (EditFile.ShowsTextAsSet()) return EditFile.GetText();
  return TrimBlanks(EditFile.GetText());
}

void TFCompressFile::cmdCompressClick() {
  toolkit::WaitCursor wait(application_);
  auto level = TZCompressionLevel::zcDefault;
  const Text name = NameInBox();
  if (name.empty()) return;
  // Exact, case-sensitive and untrimmed: "max" or "Max " keep the default. "Fastest" stores
  // without compression, which is what the level box has always meant by it.
  const Text levelText = cmbLevel.GetText();
  if (levelText == u"Fastest") {
    level = TZCompressionLevel::zcNone;
  } else if (levelText == u"Max") {
    level = TZCompressionLevel::zcMax;
  }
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
  const Text name = NameInBox();
  if (name.empty()) return;
  const CommandFiles files = UncompressFiles(name);
  form_->RunWithProgress(u"Uncompressing " + NamePart(files.source),
                         [&](toolkit::WorkProgress& work) {
                           CommandProgress progress(work);
                           codec::UncompressFile(CodecFileName(files.source),
                                                 CodecFileName(files.destination), &progress);
                         });
  application_.ShowMessage(u"File successfully uncompressed!");
}

}  // namespace window

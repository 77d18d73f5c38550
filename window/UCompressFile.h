// The main window: its two commands, the file picker, and the folder of the executable.
#pragma once

#include <memory>

#include "toolkit/Toolkit.h"
#include "window/FileNameRules.h"

namespace window {

class TFCompressFile {
 public:
  // Builds the window from its fixed description, binds the handlers, and runs FormCreate.
  explicit TFCompressFile(toolkit::Application& application);

  toolkit::Form& Form() { return *form_; }

  // Puts `name` into the name box exactly as given: the file named on the command line.
  void SetFileName(const Text& name) { EditFile.SetText(name); }

  // Stores the executable's folder in gsExePath.
  void FormCreate();
  // Lets the user choose an existing file and puts it into the name box: the bare name when
  // it lies in the executable's own folder, the full path otherwise.
  void SbFileClick();
  // Compresses the named file into the name with ".zip" appended, at the level the level box
  // names ("Fastest" stores, "Max" is zlib's best, anything else zlib's default). Raises the
  // codec's errors; an empty name does nothing.
  void cmdCompressClick();
  // Restores "x.zip" (any case of ".zip") into "x", or, for any other name "x", "x.zip" into
  // "x". Raises the codec's errors; an empty name does nothing.
  void cmdUncompressClick();

 private:
  // The name the commands act on: a name chosen in the picker, dropped or given on the
  // command line exactly as it came, blanks or control characters at its ends included, as
  // long as the box still shows it; typed text trimmed of them (TrimBlanks).
  Text NameInBox() const;

  toolkit::Application& application_;
  std::unique_ptr<toolkit::Form> form_;
  toolkit::Control& EditFile;
  toolkit::Control& cmbLevel;
  toolkit::FileOpenDialog& OpenDialog;
  Text gsExePath;  // ends in a folder separator
};

}  // namespace window

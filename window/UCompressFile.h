// The main window: its two commands, the file picker, and the folder of the executable.
#pragma once

#include <memory>
#include <vector>

#include "faces/CommandLine.h"
#include "toolkit/Toolkit.h"
#include "window/FileNameRules.h"

namespace window {

class TFCompressFile {
 public:
  // Builds the window from its fixed description, binds the handlers, and runs FormCreate.
  explicit TFCompressFile(toolkit::Application& application);

  toolkit::Form& Form() { return *form_; }

  // Puts `names` into the name box exactly as given: the files named on the command line or
  // dropped on the window. One name shows as it is; several show each in double quotes,
  // separated by a blank (faces::QuotedNames), and the commands then act on each of them in turn,
  // for as long as the box shows them so (typing or picking a name replaces the list).
  void SetFileNames(const std::vector<Text>& names);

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
  // With several names in the box, either command does each file in turn by the same rules,
  // under one progress dialog; a failure of one file does not stop the others, and one box
  // at the end tells how many succeeded and why each failure failed (faces::SeveralFilesSummary). A
  // cancel stops the file in hand as a single command stops, keeps those done and shows no
  // box.
  void cmdUncompressClick();

 private:
  // The name the commands act on: a name chosen in the picker, dropped or given on the
  // command line exactly as it came, blanks or control characters at its ends included, as
  // long as the box still shows it; typed text trimmed of them (TrimBlanks).
  Text NameInBox() const;
  // The names the commands act on: the list handed over while the box still shows it, else
  // NameInBox() alone; none when that is empty.
  std::vector<Text> NamesInBox() const;
  // Runs the command `options` name on the several `names` and shows the one box at the end.
  void RunOnSeveral(const faces::CommandOptions& options, const std::vector<Text>& names);

  toolkit::Application& application_;
  std::unique_ptr<toolkit::Form> form_;
  toolkit::Control& EditFile;
  toolkit::Control& cmbLevel;
  toolkit::FileOpenDialog& OpenDialog;
  Text gsExePath;                 // ends in a folder separator
  std::vector<Text> handedOver_;  // the several names last put into the box, or none
};

}  // namespace window

// The settings an open dialog keeps from one run to the next, for every toolkit alike; an
// implementation adds only Execute(), which shows its native dialog with them.
#pragma once

#include "toolkit/Toolkit.h"

namespace toolkit {

class StoredFileOpenDialog : public FileOpenDialog {
 public:
  void SetDefaultExt(const Text& extension) override { defaultExt_ = extension; }
  void SetOptions(unsigned options) override { options_ = options; }
  void SetInitialDir(const Text& folder) override { initialDir_ = folder; }
  void SetFileName(const Text& name) override { fileName_ = name; }
  Text FileName() const override { return fileName_; }

 protected:
  Text defaultExt_;
  unsigned options_ = 0;
  Text initialDir_;
  Text fileName_;  // the name to start with, then the name chosen
};

}  // namespace toolkit

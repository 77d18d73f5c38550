// The codec's progress observer for a command, reporting to the toolkit's running work: the
// one place where the two meet, so that neither knows the other's types.
#pragma once

#include "codec/ProgressObserver.h"
#include "toolkit/Toolkit.h"

namespace window {

class CommandProgress final : public codec::ProgressObserver {
 public:
  explicit CommandProgress(toolkit::WorkProgress& work) : work_(work) {}

  void Progress(std::int64_t done, std::int64_t total) override { work_.Report(done, total); }
  void Restored(std::int64_t bytes) override { work_.ReportRestored(bytes); }
  bool StopRequested() override { return work_.CancelRequested(); }

 private:
  toolkit::WorkProgress& work_;
};

}  // namespace window

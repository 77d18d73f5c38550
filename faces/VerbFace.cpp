#include "faces/VerbFace.h"

#include <memory>
#include <vector>

#include "faces/SeveralFiles.h"
#include "toolkit/VerbNames.h"

namespace faces {

int RunVerb(toolkit::Application& application, const CommandLine& commandLine) {
  const codec::Operation command = commandLine.options.operation;
  std::unique_ptr<toolkit::VerbNames> gathered;
  std::vector<Text> names = commandLine.fileNames;
  try {
    gathered = toolkit::GatherVerbNames(
        command == codec::Operation::kCompress ? "compress" : "uncompress", commandLine.fileNames);
    if (gathered == nullptr) return 0;
    names = gathered->Next();
  } catch (const toolkit::EVerbNamesError&) {
    // The system refused the meeting place of the copies: this copy still does its own
    // files, as a verb on one file would.
  }
  SeveralFilesOutcome outcome;
  try {
    // Copies that arrive while a batch runs are run after it, within the same verb, so that
    // the choice still ends in one box.
    while (!names.empty()) {
      application.RunWithProgress(SeveralFilesCaption(command, names.front(), 0, names.size()),
                                  [&](toolkit::WorkProgress& work) {
                                    RunSeveralFiles(commandLine.options, names, work, outcome);
                                  });
      names = gathered != nullptr ? gathered->Next() : std::vector<Text>{};
    }
  } catch (const toolkit::ECancelledByUser&) {
    return 130;
  }
  if (outcome.failures.empty()) return 0;
  // No window shows which file this was: the box names it even when it is the only one, as
  // its text alone may not ("data error.").
  const FileFailure& first = outcome.failures.front();
  application.ShowError(outcome.count == 1 ? first.name + u": " + first.message
                                           : SeveralFilesSummary(command, outcome));
  return 1;
}

}  // namespace faces

/*
 * Chooses where a verb's run records go and, when there is a file, builds the writer and a
 * recorder on it, with write problems reported on err.
 */
#include "cli/verb_records.h"

#include <optional>

#include "runs/run_record.h"
#include "runs/run_recorder.h"

namespace tarnbell {

VerbRecords::VerbRecords(const std::string& choice, Clock& clock, std::FILE* err) {
  std::optional<std::string> path;
  if (choice.empty()) {
    path = RunRecordsPathFromEnvironment();
  } else if (choice != "off") {
    path = choice;
  }
  // With "off", or with no path from the environment, both pointers stay null.
  if (!path) return;
  writer_ = std::make_unique<RunRecordWriter>(std::move(*path), [err](const std::string& message) {
    std::fprintf(err, "%s\n", message.c_str());
    std::fflush(err);
  });
  recorder_ = std::make_shared<RunRecorder>(*writer_, clock);
}

VerbRecords::~VerbRecords() = default;

}  // namespace tarnbell

#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace tarnbell {

class Clock;
class RunRecorder;
class RunRecordWriter;

// The run records of a procedure verb's run, as --records asks: "" where the window writes them
// (TARNBELL_RECORDS, else the state folder), "off" none, else that file. A record that cannot be
// written is said once on `err`; the run goes on. Keep this alive longer than the fleet that
// holds recorder().
class VerbRecords {
 public:
  VerbRecords(const std::string& choice, Clock& clock, std::FILE* err);
  ~VerbRecords();
  VerbRecords(const VerbRecords&) = delete;
  VerbRecords& operator=(const VerbRecords&) = delete;

  // Null when no records are written.
  const std::shared_ptr<RunRecorder>& recorder() const { return recorder_; }

 private:
  std::unique_ptr<RunRecordWriter> writer_;
  std::shared_ptr<RunRecorder> recorder_;
};

}  // namespace tarnbell

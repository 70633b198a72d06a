#pragma once
// Per-photo records as JSON Lines: one object per line, written and flushed as each photo ends, so
// that a run that is killed keeps the records of what it finished.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "app/core/batch_driver.h"

namespace qv::cli {

// The JSON text of a string: quotes, backslash escapes, control characters as \u00XX. Bytes that are
// not valid UTF-8 (file names need not be) become \u00XX of their Latin-1 reading, so the line stays
// valid JSON whatever the name holds.
std::string JsonString(const std::string& text);

// One outcome as a JSON object, without the line end. A dry run's (`planned`) says "would-convert"
// where a run would have converted: a record never claims a photo was written when none was.
std::string ReportLine(const TPhotoOutcome& outcome, bool planned = false);

class ReportWriter {
 public:
  // "-" writes to standard output. Nothing (and `error` set) when the file cannot be created.
  // `planned`: the records of a dry run.
  static std::unique_ptr<ReportWriter> Open(const std::string& path, std::string& error, bool planned = false);
  ~ReportWriter();
  // False once a record could not be written whole (a full disk, a closed pipe): the records after
  // it are dropped, and Error() says why.
  bool Write(const TPhotoOutcome& outcome);
  // Flushes and closes the file; false when that (or an earlier write) failed.
  bool Close();
  std::string Error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  ReportWriter(std::FILE* file, bool own, bool planned) : file_(file), own_(own), planned_(planned) {}
  std::FILE* file_;
  bool own_;
  bool planned_;
  std::string error_;
  mutable std::mutex mutex_;
};

}  // namespace qv::cli

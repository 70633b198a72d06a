#pragma once
// What the batch tool says, in English or, under a Chinese locale, in Chinese. Every line about one
// file has one form: "quorvane-batch: PATH: reason". No line ends in blanks.
#include <string>

#include "app/core/batch_driver.h"
#include "app/core/outcome_texts.h"

namespace qv::cli {

// Chinese when the first of LC_ALL, LC_MESSAGES and LANG that is set begins with "zh".
TLanguage LanguageFromEnvironment();

// The text without trailing blanks.
std::string Trimmed(std::string text);

// "quorvane-batch: PATH: reason" (the path left out when empty).
std::string FileLine(const std::string& path, const std::string& reason);

struct Messages {
  TLanguage language;
  // The quality each photo was written with is worth telling (a target file size chose it).
  bool showQuality = false;
  std::string SourceNotFound(const std::string& path) const;
  std::string TargetMissing() const;
  std::string Outcome(const TPhotoOutcome& outcome) const;  // a skipped, damaged or (verbose) any photo
  std::string DryRun(const TPhotoOutcome& outcome) const;
  std::string Summary(const TBatchSummary& summary, double seconds, const std::string& target) const;
  std::string Interrupted(const TBatchSummary& summary, int signal) const;
  // A file of the walk that is no photo (listed with --verbose).
  std::string NotPhoto(const std::string& path) const;
  std::string Failed(const std::string& error) const;
  // The error that ended a run: "PATH: error: cannot be written (reason)" where the driver named the
  // file, else the error's own text.
  std::string Failed(const TBatchSummary& summary) const;
  std::string ReportFailed(const std::string& path, const std::string& reason) const;
};

}  // namespace qv::cli

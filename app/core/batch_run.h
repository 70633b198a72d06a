#pragma once
// The window's batch run over a folder tree and its single-photo command, on the batch driver. The
// pieces are separate so that the window can run the driver on a worker thread and show each event
// on its own thread; RunBatch puts them together synchronously.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/core/batch_driver.h"
#include "app/core/outcome_texts.h"
#include "app/core/platform.h"
#include "io/image_view.h"

namespace qv {

// Texts on their way to the user: the window hands in its translation; without one they stand as
// written (the Chinese of the program's texts).
struct TUiLanguage {
  TLanguage language = TLanguage::Chinese;
  std::function<std::string(const char* text)> translate;
  std::string operator()(const char* text) const { return translate ? translate(text) : std::string(text); }
};

// "%1", "%2" … of a text replaced by the arguments, in order.
std::string FillText(std::string text, const std::vector<std::string>& arguments);

struct TSkippedPhoto {
  std::string path;
  std::string reason;
};

struct TBatchOutcome {
  bool started = false;  // false when validation refused the folders
  TBatchEnd end = TBatchEnd::Completed;
  int32_t files = 0;   // the walk's list, photos or not
  int32_t photos = 0;  // photos among them
  int32_t converted = 0;  // written from sound data
  std::vector<TSkippedPhoto> skipped;  // photos not converted, and what the walk passed over
  std::vector<TSkippedPhoto> damaged;  // written, but from damaged data (the reason says what)
};

// "转换:       " followed by round(i × 100 ÷ n) (halves to even) and "%.".
std::string ProgressStatusText(int32_t i, int32_t n, const TUiLanguage& ui = {});

// The end box of a completed run: "OK! 转换成功完成." first when every photo was converted from
// sound data, else the photos that could not be converted and those written from damaged data;
// then how many were converted and skipped, how many were damaged, and how many files were no
// photos. A tree without photos says so instead.
std::string RunFinishedText(const TBatchOutcome& outcome, const TUiLanguage& ui = {});

// The status line after Stop: how many photos were converted before it.
std::string RunStoppedText(int32_t converted, const TUiLanguage& ui = {});

// The single-photo command's error box for a photo that could not be read.
std::string SinglePhotoFailedText(const std::string& photo, const std::string& reason, const TUiLanguage& ui = {});

// The window converts folders only: a source text that is no folder gets the error box and the
// focus. True when the run may go on.
bool CheckSourceFolder(const std::string& sourceText, TBatchHost& host, TPlatform& platform, const TUiLanguage& ui = {});

// Photos of the source (and its subfolders when asked) whose target file exists already: what a run
// into `targetText` would replace. It walks the whole tree; once `cancel` (when given) is set it
// returns early with a partial count, which the caller must not use.
int32_t CountReplacedPhotos(const std::string& sourceText, const std::string& targetText, bool recursive,
                            const TOutputOptions& output = {}, const std::atomic<bool>* cancel = nullptr);

// The driver's request for a window run: the settings and options as read once at Start.
TBatchRequest WindowRequest(const std::string& sourceText, const std::string& targetText,
                            const TConversionSettings& settings, const TOutputOptions& output);

// Folds the driver's events into the outcome and shows them through the host. Call it on the
// host's thread.
class TRunProgress {
 public:
  TRunProgress(TBatchHost& host, TUiLanguage ui) : host_(host), ui_(std::move(ui)) {}
  void Planned(int32_t files, int32_t photos);
  void Finished(const TPhotoOutcome& photo);
  TBatchOutcome& Outcome() { return outcome_; }

 private:
  TBatchHost& host_;
  TUiLanguage ui_;
  TBatchOutcome outcome_;
};

// After the driver returned, on the host's thread: the boxes, the status line and the bar for how
// the run ended. `targetText` is what the end box's open button opens.
void ReportRunEnd(const TBatchSummary& summary, TRunProgress& progress, const std::string& targetText,
                  TBatchHost& host, TPlatform& platform, const TUiLanguage& ui = {});

// The Start button, all on the calling thread.
TBatchOutcome RunBatch(const std::string& sourceText, const std::string& targetText, TBatchHost& host,
                       TPlatform& platform, TCancelToken& cancel, const TUiLanguage& ui = {});

// The single-photo command's conversion and what the user is told of it, without the dialog. Errors
// that end it (a file that cannot be opened or created) propagate; wrap the call in RunGuarded.
struct TSinglePhotoResult {
  bool converted = false;
  std::string destination;
  std::string reason;  // why it was not converted
};
TSinglePhotoResult ConvertSinglePhoto(TQvImageView& view, const TConversionSettings& settings,
                                      const TOutputOptions& output, const std::string& photo,
                                      const TUiLanguage& ui = {});
// Opens the written photo, or says where it went when nothing opened it; names a failure.
void ReportSinglePhoto(const TSinglePhotoResult& result, const std::string& photo, TPlatform& platform,
                       const TUiLanguage& ui = {});

// The single-photo command on the calling thread: dialog, conversion, report. Returns the written
// path, or "" when the dialog was cancelled or the photo could not be read.
std::string RunSinglePhoto(TQvImageView& view, TBatchHost& host, TPlatform& platform, const TUiLanguage& ui = {});

}  // namespace qv

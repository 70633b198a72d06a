/*
 * Builds each line the batch tool prints, in English or in Chinese as the language member says,
 * and passes every one through FileLine so it carries the program prefix and no trailing blanks.
 * Outcome describes one photo, and DryRun reuses it for anything that is not a planned conversion.
 * Summary, Interrupted and Failed describe a whole run. showQuality adds the quality used whenever
 * a target size chose it.
 */
#include "app/cli/messages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/core/platform.h"
#include "app/core/texts.h"

namespace qv::cli {

TLanguage LanguageFromEnvironment() {
  // The first variable with a non-empty value decides, even when it is not Chinese: LC_ALL=C
  // together with LANG=zh_CN gives English. Unset or empty variables are passed over.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return std::strncmp(value, "zh", 2) == 0 ? TLanguage::Chinese : TLanguage::English;
  }
  return TLanguage::English;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string FileLine(const std::string& path, const std::string& reason) {
  return Trimmed("quorvane-batch: " + (path.empty() ? std::string() : path + ": ") + reason);
}

namespace {
bool Chinese(TLanguage l) { return l == TLanguage::Chinese; }

std::string Seconds(double seconds) {
  char text[32];
  // Two decimals, e.g. 3.14159 becomes "3.14".
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}
// "83", or "62-91" when the photos were written with several qualities.
std::string QualityRange(const TBatchSummary& s) {
  // Equal lowest and highest qualities give one number.
  if (s.lowestQuality == s.highestQuality) return std::to_string(s.highestQuality);
  return std::to_string(s.lowestQuality) + "-" + std::to_string(s.highestQuality);
}
}  // namespace

std::string Messages::SourceNotFound(const std::string& path) const {
  return FileLine(path, Chinese(language) ? texts::kSourceNotFound : "source not found");
}

std::string Messages::TargetMissing() const {
  return FileLine("", Chinese(language) ? texts::kTargetMissing : "no target folder given");
}

std::string Messages::Outcome(const TPhotoOutcome& o) const {
  std::string status;
  if (Chinese(language)) {
    switch (o.status) {
      case TPhotoStatus::Converted: status = "已转换"; break;
      case TPhotoStatus::Skipped: status = "跳过"; break;
      case TPhotoStatus::Damaged: status = "已损坏"; break;
      case TPhotoStatus::UpToDate: status = "无需更新"; break;
    }
  } else {
    status = StatusName(o.status);
  }
  // The reason comes in the message language. When it is empty the status stands alone, e.g.
  // "skipped" rather than "skipped: ".
  const std::string reason = ReasonText(o.reason, o.detail, language);
  std::string text = reason.empty() ? status : status + ": " + reason;
  // Only a conversion names its output.
  if (o.status == TPhotoStatus::Converted && !o.target.empty()) text += " -> " + o.target;
  // Skipped photos never show a quality, and a zero quality is not shown.
  if (showQuality && o.status != TPhotoStatus::Skipped && o.quality > 0)
    text += (Chinese(language) ? ", 质量 " : ", quality ") + std::to_string(o.quality);
  return FileLine(o.source, text);
}

std::string Messages::DryRun(const TPhotoOutcome& o) const {
  // A planned conversion gets no prefix: a bare "SOURCE -> TARGET" for standard output. Anything
  // else reads as an Outcome line.
  if (o.status == TPhotoStatus::Converted) return o.source + " -> " + o.target;
  return Outcome(o);
}

std::string Messages::Summary(const TBatchSummary& s, double seconds, const std::string& target) const {
  std::string text;
  if (Chinese(language)) {
    text = "已转换 " + std::to_string(s.converted) + ", 跳过 " + std::to_string(s.skipped);
    // Damaged, up-to-date, over-size and not-photo counts appear only when non-zero; converted and
    // skipped always appear.
    if (s.damaged) text += ", 已损坏 " + std::to_string(s.damaged);
    if (s.upToDate) text += ", 无需更新 " + std::to_string(s.upToDate);
    if (s.overSize) text += ", 超过目标大小 " + std::to_string(s.overSize);
    if (showQuality && s.highestQuality > 0) text += ", 质量 " + QualityRange(s);
    if (!s.notPhotos.empty()) text += ", 非照片文件 " + std::to_string(s.notPhotos.size());
    text += ", " + Seconds(seconds) + " 秒 -> " + target;
  } else {
    text = "converted " + std::to_string(s.converted) + ", skipped " + std::to_string(s.skipped);
    if (s.damaged) text += ", damaged " + std::to_string(s.damaged);
    if (s.upToDate) text += ", up to date " + std::to_string(s.upToDate);
    if (s.overSize) text += ", over the target size " + std::to_string(s.overSize);
    if (showQuality && s.highestQuality > 0) text += ", quality " + QualityRange(s);
    if (!s.notPhotos.empty()) text += ", not photos " + std::to_string(s.notPhotos.size());
    text += ", " + Seconds(seconds) + " s -> " + target;
  }
  return FileLine("", text);
}

std::string Messages::NotPhoto(const std::string& path) const {
  return FileLine(path, Chinese(language) ? "不是可读取的照片, 未转换" : "not a photo of a readable kind, passed over");
}

std::string Messages::Interrupted(const TBatchSummary& s, int signal) const {
  // Photos that never started. The value is clamped at zero, so counts that do not add up never
  // print a negative number.
  const int notStarted = s.photos - s.finished;
  // strsignal gives the system's name for the signal number.
  const std::string name = ::strsignal(signal);
  if (Chinese(language))
    return FileLine("", "已中断 (" + name + "): 已转换 " + std::to_string(s.converted) + ", 跳过 " +
                            std::to_string(s.skipped) + ", 未开始 " + std::to_string(std::max(notStarted, 0)));
  return FileLine("", "interrupted (" + name + "): converted " + std::to_string(s.converted) + ", skipped " +
                          std::to_string(s.skipped) + ", not started " + std::to_string(std::max(notStarted, 0)));
}

std::string Messages::Failed(const std::string& error) const {
  return FileLine("", (Chinese(language) ? "错误: " : "error: ") + ErrorBoxText(error));
}

std::string Messages::Failed(const TBatchSummary& s) const {
  // Without a file named by the driver, the error's own text is shown through ErrorBoxText.
  if (s.errorPath.empty()) return Failed(s.error);
  const std::string what = Chinese(language) ? "错误: 无法写入" : "error: cannot be written";
  // Example: errorPath "out/a.jpg" with detail "No space left on device" reads "quorvane-batch:
  // out/a.jpg: error: cannot be written (No space left on device)"; an empty detail leaves off the
  // parentheses.
  return FileLine(s.errorPath, what + (s.errorDetail.empty() ? std::string() : " (" + s.errorDetail + ")"));
}

std::string Messages::ReportFailed(const std::string& path, const std::string& reason) const {
  return FileLine(path, (Chinese(language) ? "错误: 无法写入报告 (" : "error: the report cannot be written (") + reason + ")");
}

}  // namespace qv::cli

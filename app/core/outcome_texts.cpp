/*
 * Turns a TReason code and its detail into one message in Chinese or English. TextsOf gives each
 * code a fixed pair of texts, and ReasonText picks the language's text and joins the detail to it.
 * Codes whose text is empty (None, SystemError) let the detail stand alone as the message.
 */
#include "app/core/outcome_texts.h"

namespace qv {

namespace {

struct Texts {
  const char* chinese;
  const char* english;
};

// SystemError has no text of its own: its detail, the system's reason, becomes the whole message
// in ReasonText.
Texts TextsOf(TReason reason) {
  switch (reason) {
    case TReason::None: return {"", ""};
    case TReason::CannotDecode: return {"无法解码", "cannot be decoded"};
    case TReason::NoPixels: return {"文件中没有可读取的图像", "no readable picture in the file"};
    case TReason::SystemError: return {"", ""};
    case TReason::NotRegularFile: return {"不是普通文件", "not a regular file"};
    case TReason::FolderLink: return {"指向文件夹的链接, 未跟随", "link to a folder, not followed"};
    case TReason::UnreadableFolder: return {"无法读取文件夹", "cannot read the folder"};
    case TReason::PathTooLong: return {"路径太长", "path too long"};
    case TReason::WriteProtected: return {"目标文件受写保护, 未替换", "the target file is write-protected; not replaced"};
    case TReason::TargetIsFolder: return {"目标是文件夹", "the target is a folder"};
    case TReason::OutsideTarget:
      return {"目标路径通向目标文件夹之外 (链接)", "the target's folder leads outside the target folder (a link)"};
    case TReason::OutOfMemory: return {"内存不足", "out of memory"};
    case TReason::ImageTooLarge: return {"图像太大", "the picture is too large"};
    case TReason::OverMemoryLimit: return {"内存不足", "too large for the memory limit"};
    case TReason::Damaged: return {"文件已损坏", "damaged data"};
    case TReason::DamagedOriginalKept: return {"文件已损坏, 原文件保留", "damaged data; the original was kept"};
    case TReason::FinishedBefore: return {"已由中断的运行转换", "converted by the interrupted run"};
    case TReason::TargetNewer: return {"目标文件较新", "the target is newer than the source"};
    case TReason::NotInSource: return {"不是源文件夹中的照片", "not a photo within the source folder"};
    case TReason::OverTargetSize:
      return {"超过目标大小 (已按最低质量保存)", "larger than the target size (written at the lowest quality)"};
    case TReason::WouldReplacePhoto: return {"会替换另一张照片", "would replace another photo"};
    case TReason::SameTargetAsLater: return {"目标与后面的照片相同, 由其写入", "a later photo writes the same target"};
    case TReason::ListedTwice: return {"重复列出", "listed twice"};
    case TReason::InsideTarget: return {"位于目标文件夹中", "inside the target folder"};
    case TReason::ConversionFailed: return {"无法转换", "could not be converted"};
  }
  // Reached only for a value outside the listed enumerators, such as an integer cast to TReason;
  // it gives an empty text.
  return {"", ""};
}

}  // namespace

// The text is joined to the detail as "text (detail)". For example, Damaged with detail "bad
// header" in English gives "damaged data (bad header)". An empty detail returns the text alone,
// and an empty text returns the detail alone, so SystemError shows only the system's reason. With
// both empty, the result is an empty string.
std::string ReasonText(TReason reason, const std::string& detail, TLanguage language) {
  // The photo that would be lost is the point of the message, so it stands in the sentence.
  if (reason == TReason::WouldReplacePhoto && !detail.empty())
    return language == TLanguage::Chinese ? "会替换另一张照片 " + detail : "would replace " + detail + ", another photo";
  const Texts t = TextsOf(reason);
  // The ternary yields a const char*, which builds the std::string, so the texts need not share a
  // type.
  const std::string text = language == TLanguage::Chinese ? t.chinese : t.english;
  if (detail.empty()) return text;
  if (text.empty()) return detail;
  return text + " (" + detail + ")";
}

}  // namespace qv

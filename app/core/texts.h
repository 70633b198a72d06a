#pragma once
// Interface texts of the batch run and the conversion, used exactly as they stand (several end in
// blanks that belong to the text).
namespace qv::texts {

inline constexpr const char* kAppTitle = "Quorvane";
inline constexpr const char* kErrorTitle = "错误";
inline constexpr const char* kOkButton = "确定";

inline constexpr const char* kSourceNotFound = "未找到源文件           ";        // 11 blanks
inline constexpr const char* kTargetMissing = "请指定目标文件夹            ";    // 12 blanks
inline constexpr const char* kRunStarted = "转换已开始.请等待...               ";  // 15 blanks
inline constexpr const char* kProgressPrefix = "转换:       ";                   // 7 blanks
inline constexpr const char* kRunFinished = "OK! 转换成功完成.                 ";   // 17 blanks
// A run in which some photos could not be read ends with this, followed by one line per photo.
inline constexpr const char* kRunFinishedWithSkips = "转换完成, 但以下照片无法读取, 未转换:";

inline constexpr const char* kDivideByZero = "浮点被零除";
inline constexpr const char* kInvalidFloatOperation = "无效的浮点操作";

inline constexpr const char* kSinglePrefix = "Resized ";

}  // namespace qv::texts

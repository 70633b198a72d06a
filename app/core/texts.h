#pragma once
// Interface texts of the batch run and the conversion, used exactly as they stand (several end in
// blanks that belong to the text).
namespace qv::texts {

inline constexpr const char* kAppTitle = "Quorvane";
inline constexpr const char* kErrorTitle = "错误";
inline constexpr const char* kOkButton = "确定";
inline constexpr const char* kYesButton = "是";
inline constexpr const char* kNoButton = "否";

inline constexpr const char* kSourceNotFound = "未找到源文件           ";        // 11 blanks
inline constexpr const char* kTargetMissing = "请指定目标文件夹            ";    // 12 blanks
inline constexpr const char* kRunStarted = "转换已开始.请等待...               ";  // 15 blanks
inline constexpr const char* kProgressPrefix = "转换:       ";                   // 7 blanks
inline constexpr const char* kRunFinished = "OK! 转换成功完成.                 ";   // 17 blanks
// A run in which some photos could not be read ends with this, followed by one line per photo.
inline constexpr const char* kRunFinishedWithSkips = "转换完成, 但以下照片无法读取, 未转换:";
// Photos drawn from damaged data (cut short, corrupt) were written all the same: the end box names
// them under this line, and counts them on a line of their own, so that a run with such photos
// never reads as a clean success.
inline constexpr const char* kRunFinishedWithDamage = "以下照片的数据已损坏, 只转换了可读取的部分:";
inline constexpr const char* kDamagedCount = "%1 张照片的数据已损坏.";
// The end box's count lines, and what it says instead for a tree without photos.
inline constexpr const char* kRunCounts = "已转换 %1 张照片, 跳过 %2 张.";
inline constexpr const char* kNotPhotos = "%1 个文件不是照片, 未处理.";
inline constexpr const char* kNoPhotos = "源文件夹中没有照片.";
inline constexpr const char* kOpenTargetButton = "打开目标文件夹";
// The status line after Stop.
inline constexpr const char* kRunStopped = "已停止: 已转换 %1 张照片.";
// The single-photo command: a photo that could not be read, and where the result went when no
// viewer opened it.
inline constexpr const char* kSingleFailed = "无法转换此照片:";
inline constexpr const char* kSingleSaved = "照片已保存到:";

inline constexpr const char* kDivideByZero = "浮点被零除";
inline constexpr const char* kInvalidFloatOperation = "无效的浮点操作";

inline constexpr const char* kSinglePrefix = "Resized ";

}  // namespace qv::texts

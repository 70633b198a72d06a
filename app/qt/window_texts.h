#pragma once
// Captions, items and hints of the main window, used exactly as they stand (the status line's start
// text ends in five blanks that belong to it).
namespace qv::texts {

// "Quorvane 1.1" and the localisation credit.
inline constexpr const char* kWindowTitle = "Quorvane 1.1 - 简体中文版由 Quorvane 项目组翻译";
inline constexpr const char* kStatusWelcome = "欢迎使用 Quorvane! 按下 F1 为帮助.     ";

inline constexpr const char* kSettingsGroup = "设置";
inline constexpr const char* kQualityLabel = "品质";
inline constexpr const char* kQualityItems[] = {"最佳(大型文件)", "较好", "好", "普通", "低(小型文件)"};
inline constexpr const char* kSizeLabel = "大小";
inline constexpr const char* kSizeItems[] = {"100%",        "50%",        "25%",       "10%",       "自定义",
                                             "1600 X 1200", "1280 X 1024", "1024 X 768", "800 X 600", "640*480"};
inline constexpr const char* kCustomLabel = "自定义:";
inline constexpr const char* kTimesLabel = "X";
inline constexpr const char* kCustomWidth = "450";
inline constexpr const char* kCustomHeight = "370";

inline constexpr const char* kEffectsGroup = "作用";
inline constexpr const char* kGrayLevel = "亮度色标";
inline constexpr const char* kBlackWhite = "黑白";
inline constexpr const char* kEqualize = "补光";
inline constexpr const char* kBlur = "朦胧";
inline constexpr const char* kWallis = "Wallis滤镜";
inline constexpr const char* kNegative = "负冲";

inline constexpr const char* kFoldersGroup = "图片";
inline constexpr const char* kSourceLabel = "源文件夹";
inline constexpr const char* kTargetLabel = "目标文件夹";
inline constexpr const char* kBrowseButton = "...";
inline constexpr const char* kBrowseHint = "浏览文件夹";
inline constexpr const char* kOpenButton = "->";
inline constexpr const char* kOpenHint = "打开文件夹";
inline constexpr const char* kTargetIsSource = "目标文件=源文件";
inline constexpr const char* kSubfolders = "包含子文件夹";
inline constexpr const char* kStartButton = "开始";
// Start becomes Stop while a run goes on.
inline constexpr const char* kStopButton = "停止";

inline constexpr const char* kFileMenu = "文件";
inline constexpr const char* kResizeSinglePhoto = "重新调整单个照片大小";
inline constexpr const char* kResizePhotos = "调整图片大小...";
inline constexpr const char* kExit = "退出";
// The output choices beyond the settings; a menu, so that the form keeps its layout.
inline constexpr const char* kOptionsMenu = "选项";
inline constexpr const char* kFormatMenu = "输出格式";
inline constexpr const char* kFormatJpeg = "JPEG";
inline constexpr const char* kFormatWebP = "WebP";
inline constexpr const char* kFormatPng = "PNG";
inline constexpr const char* kNoEnlarge = "不放大小图片";
inline constexpr const char* kAutoOrient = "按拍摄方向";
inline constexpr const char* kYcbcr = "标准 JPEG (文件更小)";
inline constexpr const char* kKeepDates = "保留文件日期";
inline constexpr const char* kMetadataMenu = "元数据";
inline constexpr const char* kMetadataRebuild = "重建";
inline constexpr const char* kMetadataKeep = "保留";
inline constexpr const char* kMetadataStrip = "去除";
inline constexpr const char* kTargetSize = "目标大小...";
inline constexpr const char* kTargetSizePrompt = "每张照片最多 (例如 300k, 1.5M; 空白 = 不限):";
inline constexpr const char* kTargetSizeInvalid = "无法识别的大小: %1";

// Questions before something that cannot be undone.
inline constexpr const char* kConfirmTitle = "确认";
inline constexpr const char* kConfirmInPlace = "目标文件夹就是源文件夹:\n%1\n\n%2 张照片将被转换后的版本替换, 原照片不再保留.\n继续吗?";
inline constexpr const char* kConfirmStopAndClose = "转换正在进行. 停止转换并退出吗?";

inline constexpr const char* kHelpMenu = "帮助";
inline constexpr const char* kHowToResize = "如何调整图片大小";
inline constexpr const char* kHomePage = "主页";

inline constexpr const char* kPhotoFilterName = "数码相片";
inline constexpr const char* kPhotoFilterPatterns = "*.tif;*.tiff;*.jpg;*.jpeg;*.bmp";

// Shown in the photo dialog's preview pane for a file that cannot be decoded.
inline constexpr const char* kPreviewUnreadable = "无法读取此照片";

// The preview's caption: size and kind of the photo.
inline constexpr const char* kPreviewCaption = "%1 × %2 像素\n%3 图像, %4";
inline constexpr const char* kPreviewColour = "彩色";
inline constexpr const char* kPreviewGray = "灰度";
inline constexpr const char* kPreviewBilevel = "二值";
inline constexpr const char* kPreviewPalette = "调色板";

inline constexpr const char* kHelpFile = "Dravelin.htm";
inline constexpr const char* kHelpFileEnglish = "Dravelin-en.htm";
inline constexpr const char* kHomePageAddress = "https://quorvane.example.org/";

}  // namespace qv::texts

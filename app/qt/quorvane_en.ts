<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>Quorvane</name>
    <message>
        <source>Quorvane 1.1 - 简体中文版由 Quorvane 项目组翻译</source>
        <translation>Quorvane 1.1</translation>
    </message>
    <message>
        <source>欢迎使用 Quorvane! 按下 F1 为帮助.     </source>
        <translation>Welcome to Quorvane! Press F1 for help.</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>品质</source>
        <translation>Quality</translation>
    </message>
    <message>
        <source>最佳(大型文件)</source>
        <translation>Best (large files)</translation>
    </message>
    <message>
        <source>较好</source>
        <translation>Better</translation>
    </message>
    <message>
        <source>好</source>
        <translation>Good</translation>
    </message>
    <message>
        <source>普通</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>低(小型文件)</source>
        <translation>Low (small files)</translation>
    </message>
    <message>
        <source>大小</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>自定义</source>
        <translation>Custom</translation>
    </message>
    <message>
        <source>自定义:</source>
        <translation>Custom:</translation>
    </message>
    <message>
        <source>作用</source>
        <translation>Effects</translation>
    </message>
    <message>
        <source>亮度色标</source>
        <translation>Grey</translation>
    </message>
    <message>
        <source>黑白</source>
        <translation>B&amp;&amp;W</translation>
    </message>
    <message>
        <source>补光</source>
        <translation>Fill light</translation>
    </message>
    <message>
        <source>朦胧</source>
        <translation>Soften</translation>
    </message>
    <message>
        <source>Wallis滤镜</source>
        <translation>Wallis</translation>
    </message>
    <message>
        <source>负冲</source>
        <translation>Negative</translation>
    </message>
    <message>
        <source>图片</source>
        <translation>Photos</translation>
    </message>
    <message>
        <source>源文件夹</source>
        <translation>Source</translation>
    </message>
    <message>
        <source>目标文件夹</source>
        <translation>Target</translation>
    </message>
    <message>
        <source>浏览文件夹</source>
        <translation>Browse for a folder</translation>
    </message>
    <message>
        <source>打开文件夹</source>
        <translation>Open the folder</translation>
    </message>
    <message>
        <source>目标文件=源文件</source>
        <translation>Target = source</translation>
    </message>
    <message>
        <source>包含子文件夹</source>
        <translation>Subfolders</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>重新调整单个照片大小</source>
        <translation>Resize a single photo</translation>
    </message>
    <message>
        <source>调整图片大小...</source>
        <translation>Resize photos...</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>如何调整图片大小</source>
        <translation>How to resize photos</translation>
    </message>
    <message>
        <source>主页</source>
        <translation>Home page</translation>
    </message>
    <message>
        <source>选项</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>输出格式</source>
        <translation>Output format</translation>
    </message>
    <message>
        <source>不放大小图片</source>
        <translation>Don't enlarge small photos</translation>
    </message>
    <message>
        <source>按拍摄方向</source>
        <translation>Turn upright (camera orientation)</translation>
    </message>
    <message>
        <source>标准 JPEG (文件更小)</source>
        <translation>Standard JPEG (smaller files)</translation>
    </message>
    <message>
        <source>保留文件日期</source>
        <translation>Keep file dates</translation>
    </message>
    <message>
        <source>元数据</source>
        <translation>Metadata</translation>
    </message>
    <message>
        <source>重建</source>
        <translation>Rebuild</translation>
    </message>
    <message>
        <source>保留</source>
        <translation>Keep</translation>
    </message>
    <message>
        <source>去除</source>
        <translation>Strip</translation>
    </message>
    <message>
        <source>目标大小...</source>
        <translation>Target size...</translation>
    </message>
    <message>
        <source>每张照片最多 (例如 300k, 1.5M; 空白 = 不限):</source>
        <translation>At most per photo (for example 300k, 1.5M; empty: no limit):</translation>
    </message>
    <message>
        <source>无法识别的大小: %1</source>
        <translation>Not a size: %1</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>目标文件夹就是源文件夹:
%1

%2 张照片将被转换后的版本替换, 原照片不再保留.
继续吗?</source>
        <translation>The target folder is the source folder:
%1

%2 photos will be replaced by their converted versions; the originals are not kept.
Go on?</translation>
    </message>
    <message>
        <source>转换正在进行. 停止转换并退出吗?</source>
        <translation>A conversion is running. Stop it and quit?</translation>
    </message>
    <message>
        <source>数码相片</source>
        <translation>Digital photos</translation>
    </message>
    <message>
        <source>无法读取此照片</source>
        <translation>This photo cannot be read</translation>
    </message>
    <message>
        <source>%1 × %2 像素
%3 图像, %4</source>
        <translation>%1 × %2 pixels
%3 image, %4</translation>
    </message>
    <message>
        <source>彩色</source>
        <translation>colour</translation>
    </message>
    <message>
        <source>灰度</source>
        <translation>grey levels</translation>
    </message>
    <message>
        <source>二值</source>
        <translation>black and white</translation>
    </message>
    <message>
        <source>调色板</source>
        <translation>palette</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
    <message>
        <source>未找到源文件           </source>
        <translation>Source folder not found</translation>
    </message>
    <message>
        <source>请指定目标文件夹            </source>
        <translation>Please name a target folder</translation>
    </message>
    <message>
        <source>转换已开始.请等待...               </source>
        <translation>Conversion started. Please wait...</translation>
    </message>
    <message>
        <source>转换:       </source>
        <translation>Converting: </translation>
    </message>
    <message>
        <source>OK! 转换成功完成.                 </source>
        <translation>OK! Conversion completed.</translation>
    </message>
    <message>
        <source>转换完成, 但以下照片无法读取, 未转换:</source>
        <translation>Done, but these photos could not be read and were not converted:</translation>
    </message>
    <message>
        <source>已转换 %1 张照片, 跳过 %2 张.</source>
        <translation>Converted %1 photos, skipped %2.</translation>
    </message>
    <message>
        <source>%1 个文件不是照片, 未处理.</source>
        <translation>%1 files were not photos and were left alone.</translation>
    </message>
    <message>
        <source>以下照片的数据已损坏, 只转换了可读取的部分:</source>
        <translation>These photos have damaged data; only what could be read was converted:</translation>
    </message>
    <message>
        <source>%1 张照片的数据已损坏.</source>
        <translation>%1 photos had damaged data.</translation>
    </message>
    <message>
        <source>源文件夹中没有照片.</source>
        <translation>The source folder holds no photos.</translation>
    </message>
    <message>
        <source>打开目标文件夹</source>
        <translation>Open target folder</translation>
    </message>
    <message>
        <source>已停止: 已转换 %1 张照片.</source>
        <translation>Stopped: %1 photos converted.</translation>
    </message>
    <message>
        <source>无法转换此照片:</source>
        <translation>This photo could not be converted:</translation>
    </message>
    <message>
        <source>照片已保存到:</source>
        <translation>The photo was saved to:</translation>
    </message>
</context>
</TS>

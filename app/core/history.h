#pragma once
// The two folder histories (source and target): most recent first, no length limit, kept in small
// text files with one folder per line.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv {

inline constexpr const char* kSourceHistoryFile = "slist.dat";
inline constexpr const char* kTargetHistoryFile = "tlist.dat";

// Whether two folder texts name the same folder as far as their letters tell: without regard to
// letter case (ASCII letters) where the file system ignores it, so that "c:\b" replaces "C:\B"
// there; exactly where "data/Nest" and "data/nest" are two folders.
bool SameFolderText(const std::string& a, const std::string& b);
inline constexpr bool kFolderNamesIgnoreCase =
#ifdef _WIN32
    true;
#else
    false;
#endif

// Moves `text` to the top of `items`: an entry naming the same folder (SameFolderText) is removed and the text is
// inserted as entry 0. An empty text changes nothing; returns whether the list changed.
bool UpdateHistory(std::vector<std::string>& items, const std::string& text);

// The lines of a history file; nothing when the file does not exist. Lines may end in CR LF, LF or
// CR; a final line end adds no empty entry. A file that exists but cannot be read raises
// std::runtime_error ("无法打开文件 <name>").
std::optional<std::vector<std::string>> LoadHistoryFile(const std::filesystem::path& file);

// Replaces the file with one entry per line, each ended by CR LF; an empty list gives an empty
// file. A file that cannot be written raises std::runtime_error ("无法创建文件 <name>").
void SaveHistoryFile(const std::filesystem::path& file, const std::vector<std::string>& items);

}  // namespace qv

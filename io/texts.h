#pragma once
// Texts the I/O front end shows to the user; "%s" stands for the file name.
#include <filesystem>
#include <string>

namespace qv::texts {

inline constexpr const char* kCannotOpenFile = "无法打开文件 %s";
inline constexpr const char* kCannotCreateFile = "无法创建文件 %s";

// The text with the file name in place of "%s".
inline std::string WithName(const char* text, const std::filesystem::path& name) {
  std::string s(text);
  if (auto at = s.find("%s"); at != std::string::npos) s.replace(at, 2, name.string());
  return s;
}

}  // namespace qv::texts

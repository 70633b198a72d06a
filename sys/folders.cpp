/*
 * Folder helpers that never throw: each filesystem call takes an error_code, and failure shows
 * only as a fallback path or false.
 */
#include "sys/folders.h"

#include <system_error>

namespace qv::sys {

std::filesystem::path SystemTempFolder() {
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);
  if (ec) return "/tmp";
  return p;
}

bool EnsureFolderChain(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The error from create_directories is ignored and the check decides, so a folder that already
  // existed counts as success.
  return FolderExists(folder);
}

bool FolderExists(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::is_directory(folder, ec);
}

}  // namespace qv::sys

#pragma once
#include <filesystem>

namespace qv::sys {

// The system's temporary folder: $TMPDIR when set, else the platform default.
std::filesystem::path SystemTempFolder();

// Creates the folder and any missing parents; true when the folder exists afterwards.
bool EnsureFolderChain(const std::filesystem::path& folder);

bool FolderExists(const std::filesystem::path& folder);

}  // namespace qv::sys

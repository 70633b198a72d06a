#pragma once
// The batch run's file list: a depth-first walk of the source folder.
#include <string>
#include <vector>

namespace qv {

// Levels the walk holds open at most: the source folder is level 1, so folders down to 99 levels
// below it are entered and none deeper.
inline constexpr int kMaxWalkLevels = 100;

// Every regular file under `folder` (which ends in a separator) whose name matches `mask`, as full
// paths, depth first: a folder's entries in name order, a subfolder's files at the point the
// subfolder is met. With `recursive`, subfolders are entered unless their name begins with "."; a
// link to a folder that is already being walked is not followed, and the walk goes no deeper than
// the source and 99 levels below it. Other kinds of entries (FIFOs, devices, sockets) are left out.
std::vector<std::string> CollectFiles(const std::string& folder, const std::string& mask, bool recursive);

// File-name mask matching: '*' any run, '?' one character; "*.*" matches every name.
bool MatchesMask(const std::string& name, const std::string& mask);

}  // namespace qv

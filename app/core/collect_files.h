#pragma once
// The batch run's file list: a depth-first walk of the source folder.
#include <atomic>
#include <string>
#include <vector>

#include "app/core/outcome_texts.h"

namespace qv {

// Levels the walk holds open at most: the source folder is level 1, so folders down to 99 levels
// below it are entered and none deeper.
inline constexpr int kMaxWalkLevels = 100;

// What the walk passed over and why: a folder it could not read, a path too long for the system,
// a link to a folder (links to folders are not followed, so a run never reaches outside the tree it
// was given), or an entry that is neither a folder nor a regular file (FIFO, device, socket).
struct TWalkProblem {
  TReason reason;      // UnreadableFolder, PathTooLong, FolderLink or NotRegularFile
  std::string path;
  std::string detail;  // the system's reason, where it gave one
};

// Every regular file under `folder` (which ends in a separator) whose name matches `mask`, as full
// paths, depth first: a folder's entries in name order, a subfolder's files at the point the
// subfolder is met. With `recursive`, subfolders are entered unless their name begins with "."; links
// to folders are not followed, and the walk goes no deeper than the source and 99 levels below it.
// Other kinds of entries (FIFOs, devices, sockets) are left out. What was passed over for a reason
// the user should hear of goes to `problems` when given. Folders listed in `skip` (as the walk spells
// them, ending in a separator) are not entered. A set `cancel` flag ends the walk early.
std::vector<std::string> CollectFiles(const std::string& folder, const std::string& mask, bool recursive,
                                      std::vector<TWalkProblem>* problems = nullptr,
                                      const std::vector<std::string>& skip = {},
                                      const std::atomic<bool>* cancel = nullptr);

// File-name mask matching: '*' any run, '?' one character; "*.*" matches every name.
bool MatchesMask(const std::string& name, const std::string& mask);

}  // namespace qv

/*
 * Lists the files under a folder whose names match a glob mask, depth first, with each folder's
 * entries sorted by bytes. Problems such as unreadable folders, over-long paths and folder links
 * are recorded instead of ending the walk. Paths are built as folder plus name, so the folder
 * given must end in "/". Subfolders are entered only when the walk is recursive, the name is not
 * hidden, the depth is below kMaxWalkLevels, the folder is reached without a link, and the folder
 * is not in skip. Cancellation is polled between entries.
 */
#include "app/core/collect_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <utility>

namespace qv {

bool MatchesMask(const std::string& name, const std::string& mask) {
  // Both forms match every name, including names without a dot, which a literal "*.*" would not.
  if (mask == "*.*" || mask == "*") return true;
  // Iterative glob with one back-tracking point.
  size_t n = 0, m = 0, star = std::string::npos, mark = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      star = m++;
      mark = n;
    } else if (star != std::string::npos) {
      // On a mismatch the last star absorbs one more name character and matching restarts after
      // it.
      m = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

namespace {

struct Walker {
  const std::string& mask;
  bool recursive;
  std::vector<std::string>& out;
  std::vector<TWalkProblem>* problems;
  const std::vector<std::string>& skip;
  const std::atomic<bool>* cancel;

  bool Cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }

  void Note(TReason reason, const std::string& path, const std::string& detail) {
    if (problems) problems->push_back({reason, path, detail});
  }

  // Names of a folder's entries, sorted by their bytes so that the walk is reproducible.
  bool SortedEntries(const std::string& folder, std::vector<std::string>& names) {
    // A folder path that is too long is noted and yields no entries.
    if (folder.size() >= PATH_MAX) {
      Note(TReason::PathTooLong, folder, {});
      return false;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
      Note(TReason::UnreadableFolder, folder, std::strerror(errno));
      return false;
    }
    // errno is reset before each readdir so that a null return can be told apart as end or error.
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
      errno = 0;
    }
    // A read error midway still returns the names gathered so far.
    if (errno != 0) Note(TReason::UnreadableFolder, folder, std::strerror(errno));
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return true;
  }

  void Walk(const std::string& folder, int level) {
    std::vector<std::string> names;
    if (!SortedEntries(folder, names)) return;
    for (const std::string& name : names) {
      if (Cancelled()) return;
      const std::string path = folder + name;
      if (path.size() >= PATH_MAX) {
        Note(TReason::PathTooLong, path, {});
        continue;
      }
      struct stat st {};
      // Entries that vanish silently are not noted as problems.
      if (::lstat(path.c_str(), &st) != 0) continue;  // vanished since the folder was read
      const bool link = S_ISLNK(st.st_mode);
      // A link counts as what it leads to; a dangling one is nothing.
      if (link && ::stat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        // Hidden folders are skipped, but hidden files are still matched. Level starts at 1 for
        // the given folder.
        if (!recursive || name[0] == '.' || level >= kMaxWalkLevels) continue;
        if (link) {
          Note(TReason::FolderLink, path, {});
          continue;
        }
        // Skip entries must be spelled exactly as the built path with a trailing "/".
        if (std::find(skip.begin(), skip.end(), path + "/") != skip.end()) continue;
        Walk(path + "/", level + 1);
      } else if (S_ISREG(st.st_mode)) {
        if (MatchesMask(name, mask)) out.push_back(path);
      } else if (MatchesMask(name, mask)) {
        Note(TReason::NotRegularFile, path, {});
      }
    }
  }
};

}  // namespace

std::vector<std::string> CollectFiles(const std::string& folder, const std::string& mask, bool recursive,
                                      std::vector<TWalkProblem>* problems, const std::vector<std::string>& skip,
                                      const std::atomic<bool>* cancel) {
  std::vector<std::string> out;
  // The walk starts at level 1.
  Walker{mask, recursive, out, problems, skip, cancel}.Walk(folder, 1);
  return out;
}

}  // namespace qv

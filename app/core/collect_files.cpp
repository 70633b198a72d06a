#include "app/core/collect_files.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <utility>

namespace qv {

bool MatchesMask(const std::string& name, const std::string& mask) {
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

struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FolderId&) const = default;
};

// Names of a folder's entries, sorted by their bytes so that the walk is reproducible.
std::vector<std::string> SortedEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void Walk(const std::string& folder, const std::string& mask, bool recursive, int level,
          std::vector<FolderId>& open_folders, std::vector<std::string>& out) {
  for (const std::string& name : SortedEntries(folder)) {
    const std::string path = folder + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;  // dangling link or vanished entry
    if (S_ISDIR(st.st_mode)) {
      if (!recursive || name[0] == '.' || level >= kMaxWalkLevels) continue;
      const FolderId id{st.st_dev, st.st_ino};
      if (std::find(open_folders.begin(), open_folders.end(), id) != open_folders.end()) continue;
      open_folders.push_back(id);
      Walk(path + "/", mask, recursive, level + 1, open_folders, out);
      open_folders.pop_back();
    } else if (S_ISREG(st.st_mode) && MatchesMask(name, mask)) {
      out.push_back(path);
    }
  }
}

}  // namespace

std::vector<std::string> CollectFiles(const std::string& folder, const std::string& mask, bool recursive) {
  std::vector<std::string> out;
  std::vector<FolderId> open_folders;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) open_folders.push_back({st.st_dev, st.st_ino});
  Walk(folder, mask, recursive, 1, open_folders, out);
  return out;
}

}  // namespace qv

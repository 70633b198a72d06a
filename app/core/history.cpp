/*
 * Keeps the folder histories in memory and on disk. UpdateHistory moves a folder text to the front
 * of a list, using SameFolderText so that, where names ignore case, differently cased spellings
 * count as one entry. LoadHistoryFile splits a file into lines, and SaveHistoryFile writes them
 * back with CR LF ends, which the loader reads as single line breaks.
 */
#include "app/core/history.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "io/texts.h"

namespace qv {

namespace {

// Folds only ASCII A to Z; every other byte, including those of multibyte UTF-8 names, must match
// exactly.
char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool SameFolderText(const std::string& a, const std::string& b) {
  if (!kFolderNamesIgnoreCase) return a == b;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

bool UpdateHistory(std::vector<std::string>& items, const std::string& text) {
  if (text.empty()) return false;
  for (auto it = items.begin(); it != items.end(); ++it) {
    // At most one matching entry is removed, and the loop stops because erasing invalidates the
    // iterator. For example, on Windows {"C:\B", "d"} with "c:\b" becomes {"c:\b", "d"}.
    if (SameFolderText(*it, text)) {
      items.erase(it);
      break;
    }
  }
  items.insert(items.begin(), text);
  return true;
}

std::optional<std::vector<std::string>> LoadHistoryFile(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in || !std::filesystem::is_regular_file(file, ec)) throw std::runtime_error(texts::WithName(texts::kCannotOpenFile, file));
  const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error(texts::WithName(texts::kCannotOpenFile, file));

  std::vector<std::string> lines;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find_first_of("\r\n", start);
    if (end == std::string::npos) end = data.size();
    lines.push_back(data.substr(start, end - start));
    // A CR followed by LF counts as one line end, so "a\r\nb" gives two lines with no empty one
    // between them.
    if (end < data.size() && data[end] == '\r') {
      ++end;
      if (end < data.size() && data[end] == '\n') ++end;
    } else if (end < data.size()) {
      ++end;
    }
    start = end;
  }
  return lines;
}

void SaveHistoryFile(const std::filesystem::path& file, const std::vector<std::string>& items) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error(texts::WithName(texts::kCannotCreateFile, file));
  for (const auto& item : items) out << item << "\r\n";
  out.flush();
  if (!out) throw std::runtime_error(texts::WithName(texts::kCannotCreateFile, file));
}

}  // namespace qv

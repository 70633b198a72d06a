/*
 * Groups batch entries with a disjoint-set forest. Each entry is joined with the first entry that
 * writes the same target, and with the entry whose source is its target. Paths are compared after
 * lexically_normal, so "a/./b" matches "a/b", but letter case and links are not resolved. Each
 * root is its group's smallest index, so a std::map keyed by root orders the groups by their first
 * entry.
 */
#include "app/core/job_groups.h"

#include <filesystem>
#include <map>
#include <numeric>
#include <unordered_map>

namespace qv {

namespace {

struct DisjointSets {
  std::vector<size_t> parent;
  explicit DisjointSets(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  size_t Find(size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  }
  void Join(size_t a, size_t b) {
    a = Find(a);
    b = Find(b);
    // The smaller index becomes the root, which keeps every root equal to its group's first entry.
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
};

std::string Key(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

}  // namespace

std::vector<std::vector<size_t>> GroupEntries(const std::vector<TBatchEntry>& entries) {
  DisjointSets sets(entries.size());
  std::unordered_map<std::string, size_t> first_target, source_of;
  for (size_t i = 0; i < entries.size(); ++i) {
    source_of.emplace(Key(entries[i].source), i);
    auto [it, fresh] = first_target.emplace(Key(entries[i].target), i);
    if (!fresh) sets.Join(i, it->second);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (auto it = source_of.find(Key(entries[i].target)); it != source_of.end()) sets.Join(i, it->second);
  }
  std::map<size_t, std::vector<size_t>> groups;  // keyed by the smallest index of the group
  for (size_t i = 0; i < entries.size(); ++i) groups[sets.Find(i)].push_back(i);
  std::vector<std::vector<size_t>> out;
  out.reserve(groups.size());
  for (auto& [root, members] : groups) out.push_back(std::move(members));
  return out;
}

}  // namespace qv

#pragma once
// Small helpers shared by the tests: a self-deleting temporary folder, running the oracle tools,
// whole-file reads and writes.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace qv::test {

std::filesystem::path SourceDir();  // the repository root
std::filesystem::path BinDir();     // where the built programs are

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs a shell command; returns its exit status.
int RunCommand(const std::string& command);

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& p);
std::string ReadFileText(const std::filesystem::path& p);
// The path in single quotes, for a shell command (the tests' own paths hold no quote).
std::string Quoted(const std::filesystem::path& p);
void WriteFileBytes(const std::filesystem::path& p, std::span<const uint8_t> bytes);

// Every regular file below `root` (relative name → bytes); empty when `root` does not exist.
std::map<std::string, std::vector<uint8_t>> FileTree(const std::filesystem::path& root);
// The save temporaries (".qvsave-…") below `root`.
std::vector<std::filesystem::path> SaveTemporaries(const std::filesystem::path& root);

}  // namespace qv::test

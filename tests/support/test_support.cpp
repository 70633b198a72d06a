/*
 * Gives the tests path lookup, a self-removing temporary folder, shell command runs and whole-file
 * reads and writes. Environment variables override both directory lookups. FileTree and
 * ReadFileText build on ReadFileBytes, and SaveTemporaries collects files whose names start with
 * ".qvsave-".
 */
#include "tests/support/test_support.h"

#include <cstdlib>
#include <random>

namespace qv::test {

std::filesystem::path SourceDir() {
  if (const char* env = std::getenv("QV_SOURCE_DIR")) return env;
  return QV_SOURCE_ROOT;
}

std::filesystem::path BinDir() {
  if (const char* env = std::getenv("QV_BIN_DIR")) return env;
  // Test programs live in <build>/tests, the programs they run in <build>/bin.
  std::error_code ec;
  // This resolves the running test binary, so <build>/tests/x gives <build>/bin; when the link
  // cannot be read, the current directory is used.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return self.parent_path().parent_path() / "bin";
  return std::filesystem::current_path();
}

TempDir::TempDir() {
  std::random_device rd;
  // Up to 100 random names are tried. create_directory returns false for a name that already
  // exists, so only a folder this loop made is kept.
  for (int i = 0; i < 100; ++i) {
    auto p = std::filesystem::temp_directory_path() / ("qvtest-" + std::to_string(rd()));
    if (std::filesystem::create_directory(p)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary test folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps removal failures from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

int RunCommand(const std::string& command) {
  int rc = std::system(command.c_str());
  if (rc == -1) return -1;
  // A shell that could not start gives -1, and a command ended by a signal gives 128.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened yields an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& p, std::span<const uint8_t> bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFileText(const std::filesystem::path& p) {
  const auto bytes = ReadFileBytes(p);
  return std::string(bytes.begin(), bytes.end());
}

std::map<std::string, std::vector<uint8_t>> FileTree(const std::filesystem::path& root) {
  std::map<std::string, std::vector<uint8_t>> files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[std::filesystem::relative(e.path(), root).string()] = ReadFileBytes(e.path());
  return files;
}

std::vector<std::filesystem::path> SaveTemporaries(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.path().filename().string().rfind(".qvsave-", 0) == 0) found.push_back(e.path());
  return found;
}

std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace qv::test

// Replays a fuzz target's saved inputs (its seed corpus and any crash files kept beside them) as an
// ordinary test under the sanitizers of the normal build: every file of every folder given on the
// command line goes through the target's LLVMFuzzerTestOneInput once. A crash or sanitizer report
// ends the program; an input that takes more processor time than the limit (QV_REPLAY_LIMIT_MS,
// 500 ms by default) fails it, since a fuzz run treats such an input as a hang. Processor time,
// not the clock on the wall, so that a busy machine does not fail a quick input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputsOf(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  long limit_ms = 500;
  if (const char* s = std::getenv("QV_REPLAY_LIMIT_MS")) limit_ms = std::strtol(s, nullptr, 10);
  int passed = 0, failed = 0;
  for (int a = 1; a < argc; ++a) {
    const fs::path folder = argv[a];
    if (!fs::is_directory(folder)) {
      std::printf("FAIL %s: not a folder\n", folder.c_str());
      ++failed;
      continue;
    }
    for (const fs::path& file : InputsOf(folder)) {
      std::ifstream in(file, std::ios::binary);
      const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      // A copy of exactly the input's size, as libFuzzer hands it: a read past the end shows.
      std::vector<uint8_t> exact(bytes);
      const std::clock_t start = std::clock();
      LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
      const long ms = static_cast<long>((std::clock() - start) * 1000 / CLOCKS_PER_SEC);
      if (ms > limit_ms) {
        std::printf("FAIL %s: %ld ms (limit %ld ms)\n", file.c_str(), ms, limit_ms);
        ++failed;
      } else {
        std::printf("ok   %s: %ld ms\n", file.c_str(), ms);
        ++passed;
      }
    }
  }
  if (passed + failed == 0) {
    std::printf("no inputs found\n");
    return 1;
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

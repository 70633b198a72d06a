// The outside libraries' decoders inside a photo's memory and its Stop: WebP and HEIF header reads
// that read headers, decodes refused over the load's memory limit before they allocate, a Stop
// answered while libwebp or libheif is inside one long call, and HEIF grids whose tiles do not
// cover the picture they declare.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "io/heif/heif_codec.h"
#include "io/image_io.h"
#include "io/library_job.h"
#include "io/png/png_codec.h"
#include "io/webp/webp_codec.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr uint64_t kMiB = uint64_t(1) << 20;

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutChunk(std::vector<uint8_t>& out, const char* tag, std::span<const uint8_t> payload) {
  out.insert(out.end(), tag, tag + 4);
  PutLe32(out, static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  if (payload.size() & 1) out.push_back(0);
}

// A lossless bitstream of one colour: the five prefix codes have one symbol each, so every pixel
// costs no bits at all and any size fits in a dozen bytes.
std::vector<uint8_t> FlatLosslessBits(int32_t width, int32_t height, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<int> bits;
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bits.push_back((v >> i) & 1);
  };
  put(0x2F, 8);
  put(uint32_t(width - 1), 14);
  put(uint32_t(height - 1), 14);
  put(0, 1);  // no alpha
  put(0, 3);  // version
  put(0, 1);  // no transform
  put(0, 1);  // no colour cache
  put(0, 1);  // no meta prefix codes
  for (uint8_t symbol : {g, r, b, uint8_t(255), uint8_t(0)}) {  // green, red, blue, alpha, distance
    put(1, 1);  // simple code
    put(0, 1);  // one symbol
    put(1, 1);  // of eight bits
    put(symbol, 8);
  }
  std::vector<uint8_t> out((bits.size() + 7) / 8);
  for (size_t i = 0; i < bits.size(); ++i) out[i / 8] |= static_cast<uint8_t>(bits[i] << (i % 8));
  return out;
}

std::vector<uint8_t> FlatLosslessWebP(int32_t width, int32_t height, uint8_t r = 200, uint8_t g = 100,
                                      uint8_t b = 50) {
  std::vector<uint8_t> body{'W', 'E', 'B', 'P'};
  PutChunk(body, "VP8L", FlatLosslessBits(width, height, r, g, b));
  std::vector<uint8_t> file{'R', 'I', 'F', 'F'};
  PutLe32(file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// A little-endian TIFF block with one tag, Make.
std::vector<uint8_t> ExifWithMake(const std::string& make) {
  std::vector<uint8_t> e{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0};
  const uint32_t count = static_cast<uint32_t>(make.size() + 1);
  e.insert(e.end(), {0x0F, 0x01, 2, 0});
  PutLe32(e, count);
  PutLe32(e, 26);  // behind the directory and its next-directory link
  PutLe32(e, 0);
  e.insert(e.end(), make.begin(), make.end());
  e.push_back(0);
  return e;
}

uint64_t StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field) + 1));
  return 0;
}

// Resident memory that `work` added at its peak, from the process's own figures: the high-water
// mark is reset to the present size first, then read after the work.
uint64_t PeakGrowth(const std::function<void()>& work) {
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const uint64_t before = StatusKb("VmHWM:");
  EXPECT_LE(before, StatusKb("VmRSS:") + 4096) << "the high-water mark was not reset: the figure would mean nothing";
  work();
  const uint64_t after = StatusKb("VmHWM:");
  return (after > before ? after - before : 0) * 1024;
}

bool WaitForLibraryJobs(std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (LibraryJobsRunning().load() > 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return LibraryJobsRunning().load() == 0;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Loads `file` and sets Stop `after` the library's work began, as a run's Stop does (the progress
// handler turns it into Aborting). Gives the time from the Stop to the load's return, and whether
// the library's work was still going on when the load returned.
struct TStopTiming {
  double latency = 0;
  bool workStillRunning = false;
};
TStopTiming LoadAndStop(TQvImageIO& io, const fs::path& file, std::chrono::milliseconds after) {
  std::atomic<bool> stop{false};
  std::atomic<Clock::rep> stoppedAt{0};
  io.OnProgress = [&](void*, int percent) {
    if (percent < 100 && stop) io.Aborting = true;
  };
  std::thread stopper([&] {
    const Clock::time_point until = Clock::now() + std::chrono::seconds(30);
    while (LibraryJobsRunning().load() == 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(after);
    stoppedAt = Clock::now().time_since_epoch().count();
    stop = true;
  });
  io.LoadFile(file);
  const Clock::time_point returned = Clock::now();
  TStopTiming timing;
  timing.workStillRunning = LibraryJobsRunning().load() > 0;
  stopper.join();
  io.OnProgress = nullptr;
  timing.latency = Seconds(returned - Clock::time_point(Clock::duration(stoppedAt.load())));
  return timing;
}

class DecoderLimits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new test::TempDir; }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path At(const std::string& name) { return *dir_ / name; }
  // A HEIC of one 256 × 256 picture, and grids made of it (once per run).
  static fs::path Tile() {
    const fs::path tile = At("tile.heic");
    if (!fs::exists(tile)) {
      EXPECT_EQ(test::RunCommand("convert -size 256x256 -seed 5 plasma: " + test::Quoted(At("tile.png"))), 0);
      EXPECT_EQ(test::RunCommand("heif-enc -q 80 " + test::Quoted(At("tile.png")) + " -o " + test::Quoted(tile) +
                                 " >/dev/null 2>&1"),
                0);
    }
    return tile;
  }
  static fs::path Grid(int rows, int columns, int width, int height) {
    const fs::path grid = At("grid-" + std::to_string(rows) + "x" + std::to_string(columns) + "-" +
                             std::to_string(width) + "x" + std::to_string(height) + ".heic");
    const std::string script = (test::SourceDir() / "tests/io/formats/make_heif_grid.py").string();
    EXPECT_EQ(test::RunCommand("/usr/bin/python3 " + test::Quoted(script) + " " + test::Quoted(Tile()) + " " +
                               std::to_string(rows) + " " + std::to_string(columns) + " " + std::to_string(width) +
                               " " + std::to_string(height) + " " + test::Quoted(grid)),
              0);
    return grid;
  }

  void TearDown() override { EXPECT_TRUE(WaitForLibraryJobs(std::chrono::seconds(120))) << "a given-up decode never ended"; }

  static test::TempDir* dir_;
  TQvImageIO io;
};
test::TempDir* DecoderLimits::dir_ = nullptr;

// --- WebP ---

// 34 bytes may truly hold a flat picture of 16383 × 16383: no guard on the file's size can tell it
// from a bomb. The header read gives the size, the memory limit decides, before anything is taken.
TEST_F(DecoderLimits, AFewBytesOfWebPDeclaring16383SquaredAreJudgedByTheLimit) {
  const std::vector<uint8_t> bomb = FlatLosslessWebP(16383, 16383);
  ASSERT_LE(bomb.size(), 40u);
  test::WriteFileBytes(At("flat-16383.webp"), bomb);
  io.ReadFileParamsDetected(At("flat-16383.webp"));
  EXPECT_EQ(io.Params().FileType, kFileTypeWebP);
  EXPECT_EQ(io.Params().Width, 16383);
  EXPECT_EQ(io.Params().Height, 16383);
  EXPECT_EQ(io.Params().SamplesPerPixel, 3);

  io.DecodeMemoryLimit = 256 * kMiB;
  Clock::time_point start;
  const uint64_t grown = PeakGrowth([&] {
    start = Clock::now();
    io.LoadFile(At("flat-16383.webp"));
  });
  const double seconds = Seconds(Clock::now() - start);
  EXPECT_TRUE(io.Aborting);
  EXPECT_LT(grown, 32 * kMiB);
  EXPECT_LT(seconds, 1.0);
  std::printf("16383² lossless WebP under a 256 MB limit: refused in %.3f s, peak RSS growth %.1f MB\n", seconds,
              grown / 1e6);

  // The limit is exact: what the decode needs loads, a byte less does not.
  const std::vector<uint8_t> small = FlatLosslessWebP(64, 48, 200, 100, 50);
  test::WriteFileBytes(At("flat-64.webp"), small);
  const uint64_t needed = WebPDecodeBytes(64, 48, false, FlatLosslessBits(64, 48, 200, 100, 50).size());
  for (const uint64_t limit : {needed - 1, needed, uint64_t(0)}) {
    SCOPED_TRACE(limit);
    io.DecodeMemoryLimit = limit;
    io.LoadFile(At("flat-64.webp"));
    ASSERT_EQ(io.Aborting, limit == needed - 1);
    if (io.Aborting) continue;
    ASSERT_EQ(io.Bitmap()->Width(), 64);
    ASSERT_EQ(io.Bitmap()->Height(), 48);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{63, 47}, std::pair{31, 20}}) {
      const TRGB c = io.Bitmap()->GetPixelRgb(x, y);
      EXPECT_EQ(int(c.r) * 65536 + int(c.g) * 256 + c.b, 200 * 65536 + 100 * 256 + 50) << x << "," << y;
    }
  }
}

// libwebp decodes a flat lossless picture in one call of many seconds: a Stop is answered while it
// runs, not when it returns.
TEST_F(DecoderLimits, StopIsAnsweredWhileLibwebpIsInsideOneLongCall) {
  test::WriteFileBytes(At("flat-6144.webp"), FlatLosslessWebP(6144, 6144));
  const TStopTiming timing = LoadAndStop(io, At("flat-6144.webp"), std::chrono::milliseconds(150));
  EXPECT_TRUE(io.Aborting);
  EXPECT_TRUE(timing.workStillRunning) << "the decode was over before the Stop: nothing was shown";
  EXPECT_LT(timing.latency, 1.0);
  std::printf("Stop during a 6144² lossless WebP decode answered in %.3f s\n", timing.latency);
}

// Hundreds of megabytes of padding between the image data and the EXIF chunk: the header read and
// the load read chunk headers, the image data and the metadata, never the padding.
TEST_F(DecoderLimits, APaddedWebPIsReadFromItsChunkHeaders) {
  const std::vector<uint8_t> image = FlatLosslessBits(300, 200, 10, 20, 30);
  const std::vector<uint8_t> exif = ExifWithMake("QvMake");
  constexpr uint32_t kPadding = 300'000'000;
  std::vector<uint8_t> head{'W', 'E', 'B', 'P'};
  std::vector<uint8_t> vp8x{0x08, 0, 0, 0};  // EXIF present
  for (int32_t side : {300 - 1, 200 - 1}) {
    vp8x.push_back(static_cast<uint8_t>(side));
    vp8x.push_back(static_cast<uint8_t>(side >> 8));
    vp8x.push_back(0);
  }
  PutChunk(head, "VP8X", vp8x);
  PutChunk(head, "VP8L", image);
  head.insert(head.end(), {'P', 'A', 'D', ' '});
  PutLe32(head, kPadding);
  std::vector<uint8_t> tail;
  PutChunk(tail, "EXIF", exif);
  std::vector<uint8_t> riff{'R', 'I', 'F', 'F'};
  PutLe32(riff, static_cast<uint32_t>(head.size() + kPadding + tail.size()));
  {
    // The padding is a hole in the file: the test writes a few bytes, not 300 MB.
    std::ofstream out(At("padded.webp"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(riff.data()), std::streamsize(riff.size()));
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    out.seekp(std::streamoff(riff.size() + head.size() + kPadding));
    out.write(reinterpret_cast<const char*>(tail.data()), std::streamsize(tail.size()));
  }
  ASSERT_GT(fs::file_size(At("padded.webp")), uint64_t(kPadding));

  Clock::time_point start;
  double seconds = 0;
  const uint64_t grown = PeakGrowth([&] {
    start = Clock::now();
    io.ReadFileParamsDetected(At("padded.webp"));
    seconds = Seconds(Clock::now() - start);
  });
  EXPECT_EQ(io.Params().FileType, kFileTypeWebP);
  EXPECT_EQ(io.Params().Width, 300);
  EXPECT_EQ(io.Params().Height, 200);
  EXPECT_STREQ(io.Params().ExifMake.c_str(), "QvMake") << "the EXIF chunk behind the padding is read";
  EXPECT_LT(grown, 16 * kMiB);
  EXPECT_LT(seconds, 0.05);
  std::printf("header read of a WebP padded to 300 MB: %.1f ms, peak RSS growth %.1f MB\n", seconds * 1e3,
              grown / 1e6);

  const uint64_t loadGrown = PeakGrowth([&] { io.LoadFile(At("padded.webp")); });
  ASSERT_FALSE(io.Aborting);
  EXPECT_TRUE(io.Damage.empty()) << io.Damage;
  const TRGB c = io.Bitmap()->GetPixelRgb(299, 199);
  EXPECT_EQ(int(c.r) * 65536 + int(c.g) * 256 + c.b, 10 * 65536 + 20 * 256 + 30);
  EXPECT_STREQ(io.Params().ExifMake.c_str(), "QvMake");
  EXPECT_LT(loadGrown, 16 * kMiB);
}

// --- HEIF ---

// libheif draws a grid into a picture of the size the grid declares and leaves what no tile covers
// black: one tile of 256 × 256 declaring 20000 × 20000 would be gigabytes of black. Such a grid is
// damage; grids that are covered (an output smaller than the tiles crops them) decode as before.
TEST_F(DecoderLimits, AHeifGridIsDecodedOnlyWhenItsTilesCoverThePicture) {
  struct Case {
    int rows, columns, width, height;
    bool covered;
  };
  const Case cases[] = {
      {1, 1, 20000, 20000, false}, {2, 2, 513, 512, false}, {2, 1, 256, 600, false},
      {2, 2, 512, 512, true},      {2, 2, 500, 300, true},  {1, 2, 512, 256, true},
  };
  io.LoadFile(Tile());
  ASSERT_FALSE(io.Aborting);
  std::vector<TRGB> tile;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) tile.push_back(io.Bitmap()->GetPixelRgb(x, y));

  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns) + " tiles declaring " +
                 std::to_string(c.width) + "x" + std::to_string(c.height));
    const fs::path grid = Grid(c.rows, c.columns, c.width, c.height);
    io.ReadFileParamsDetected(grid);
    EXPECT_EQ(io.Params().FileType, kFileTypeHeif);
    EXPECT_EQ(io.Params().Width, c.width);
    EXPECT_EQ(io.Params().Height, c.height);

    Clock::time_point start = Clock::now();
    const uint64_t grown = PeakGrowth([&] { io.LoadFile(grid); });
    const double seconds = Seconds(Clock::now() - start);
    if (!c.covered) {
      EXPECT_TRUE(io.Aborting);
      EXPECT_NE(io.Damage.find("grid"), std::string::npos) << io.Damage;
      EXPECT_LT(grown, 64 * kMiB);
      if (c.width == 20000)
        std::printf("one-tile HEIC grid declaring 20000²: refused in %.3f s, peak RSS growth %.1f MB\n", seconds,
                    grown / 1e6);
      continue;
    }
    ASSERT_FALSE(io.Aborting);
    EXPECT_TRUE(io.Damage.empty()) << io.Damage;
    ASSERT_EQ(io.Bitmap()->Width(), c.width);
    ASSERT_EQ(io.Bitmap()->Height(), c.height);
    // Every tile is the one picture, in its place.
    int worst = 0;
    for (int y = 0; y < c.height; y += 7)
      for (int x = 0; x < c.width; x += 5) {
        const TRGB a = io.Bitmap()->GetPixelRgb(x, y), b = tile[size_t((y % 256) * 256 + x % 256)];
        worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
      }
    EXPECT_LE(worst, 2);
  }
}

TEST_F(DecoderLimits, AHeifDecodeOverTheLimitIsRefusedBeforeItStarts) {
  const fs::path grid = Grid(2, 2, 512, 512);
  const fs::path single = Tile();
  // The samples' depth is the coded picture's (heif-enc codes a 16-bit source in 10 bits).
  io.ReadFileParamsDetected(single);
  const int32_t bits = io.Params().BitsPerSample;
  ASSERT_GE(bits, 8);
  const uint64_t needed = HeifDecodeBytes(512, 512, false, bits, true);
  const uint64_t singleNeeded = HeifDecodeBytes(256, 256, false, bits, false);
  struct Case {
    fs::path file;
    uint64_t limit;
    bool loads;
  };
  for (const Case& c : {Case{grid, needed - 1, false}, Case{grid, needed, true}, Case{single, singleNeeded - 1, false},
                        Case{single, singleNeeded, true}}) {
    SCOPED_TRACE(c.file.filename().string() + " under " + std::to_string(c.limit));
    io.DecodeMemoryLimit = c.limit;
    io.LoadFile(c.file);
    EXPECT_EQ(io.Aborting, !c.loads);
    EXPECT_TRUE(io.Damage.empty()) << "over the limit is no damage: " << io.Damage;
  }
}

// libheif has no way to stop a decode: a Stop is answered at once all the same, and the decode given
// up ends soon after, since it can read no more tiles.
TEST_F(DecoderLimits, StopIsAnsweredDuringAHeifDecode) {
  const fs::path grid = Grid(16, 16, 4096, 4096);
  const TStopTiming timing = LoadAndStop(io, grid, std::chrono::milliseconds(100));
  const Clock::time_point returned = Clock::now();
  EXPECT_TRUE(io.Aborting);
  EXPECT_TRUE(timing.workStillRunning) << "the decode was over before the Stop: nothing was shown";
  EXPECT_LT(timing.latency, 1.0);
  EXPECT_TRUE(WaitForLibraryJobs(std::chrono::seconds(60)));
  std::printf("Stop during a 4096² HEIC grid decode answered in %.3f s; the decode given up ended %.3f s later\n",
              timing.latency, Seconds(Clock::now() - returned));
}

// libheif stops the process (a failed assertion) when asked to decode an 'iden' item whose source
// is no picture, or whose reference list is cut short; the fuzzer's files are read as damage
// instead.
TEST_F(DecoderLimits, AHeifIdentityOfNoPictureIsDamageNotTheEndOfTheProcess) {
  for (const char* name : {"iden-of-no-picture.heic", "iden-of-a-cut-reference.heic"}) {
    SCOPED_TRACE(name);
    io.LoadFile(test::SourceDir() / "fuzz/corpus/heif_decode" / name);
    EXPECT_TRUE(io.Aborting);
    EXPECT_NE(io.Damage.find("no picture"), std::string::npos) << io.Damage;
  }
}

// --- PNG ---

// The guard counts what the file stores (a grey page is one sample a pixel) and the limit what the
// read takes: a blank grey page of 13 kB converts, under a limit that holds it.
TEST_F(DecoderLimits, APngReadIsJudgedByTheMemoryItTakes) {
  ASSERT_EQ(test::RunCommand("convert -size 2480x3508 xc:white -define png:color-type=0 -define png:bit-depth=8 " +
                             test::Quoted(At("blank.png"))),
            0);
  ASSERT_EQ(test::RunCommand("convert -size 300x200 -seed 2 plasma: -interlace PNG PNG32:" +
                             test::Quoted(At("interlaced.png"))),
            0);
  struct Case {
    const char* name;
    int32_t width, height;
    bool alpha, interlaced;
  };
  for (const Case& c : {Case{"blank.png", 2480, 3508, false, false}, Case{"interlaced.png", 300, 200, true, true}}) {
    SCOPED_TRACE(c.name);
    const uint64_t needed = PngDecodeBytes(c.width, c.height, c.alpha, c.interlaced);
    for (const uint64_t limit : {needed - 1, needed}) {
      io.DecodeMemoryLimit = limit;
      io.LoadFile(At(c.name));
      EXPECT_EQ(io.Aborting, limit < needed);
      if (!io.Aborting) {
        EXPECT_EQ(io.Bitmap()->Width(), c.width);
        EXPECT_EQ(io.Bitmap()->Height(), c.height);
      }
      // The header read takes no pixels: no limit stops it.
      io.ReadFileParamsDetected(At(c.name));
      EXPECT_EQ(io.Params().Width, c.width);
    }
  }
}

}  // namespace
}  // namespace qv

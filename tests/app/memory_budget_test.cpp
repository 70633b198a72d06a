// Bounded memory per photo: byte sizes, the peak estimate against the measured peak of real
// conversions, the shared budget with two threads, and what an out-of-memory during a conversion
// looks like to the caller.
#include "app/core/memory_budget.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <future>
#include <new>
#include <thread>
#include <tuple>

#include "io/image_view.h"
#include "io/jpeg/jpeg_codec.h"
#include "sys/memory_info.h"
#include "sys/pixel_memory.h"
#include "tests/app/g4_fixture.h"
#include "tests/support/test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define QV_TEST_ASAN 1
// The sanitizer runtime's allocator interface (GCC ships the functions without their header).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr uint64_t kMiB = 1024 * 1024;

// --- sizes ---

TEST(ByteSize, ParsesDecimalAndBinaryUnits) {
  struct Case {
    const char* text;
    std::optional<uint64_t> bytes;
  };
  const Case cases[] = {
      {"4096", 4096},
      {"256M", 256'000'000},
      {"256MB", 256'000'000},
      {"1.5G", 1'500'000'000},
      {"300k", 300'000},
      {"300K", 300'000},
      {"2GiB", 2ull << 30},
      {"2Gi", 2ull << 30},
      {"0.5Ki", 512},
      {"1T", 1'000'000'000'000},
      {"3Ti", 3ull << 40},
      {" 64 MiB ", 64 * kMiB},
      {"900B", 900},
      {"1.9", 1},  // whole bytes
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      // refused
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-1M", std::nullopt},
      {"+1M", std::nullopt},
      {"M", std::nullopt},
      {".", std::nullopt},
      {"12X", std::nullopt},
      {"12MiBs", std::nullopt},
      {"12iB", std::nullopt},
      {"1.2.3G", std::nullopt},
      {"1e9", std::nullopt},
      {"18446744073709551616", std::nullopt},  // 2^64
      {"20000000000000000000", std::nullopt},
      {"17E", std::nullopt},
      {"16777216Ti", std::nullopt},  // 2^64 bytes
      {"99999999T", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseByteSize(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(ByteSize, FormatsInDecimalUnits) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {900, "900 B"},
      {999, "999 B"},
      {1000, "1 kB"},
      {1499, "1.5 kB"},
      {512'000, "512 kB"},
      {999'499, "999 kB"},
      {999'500, "1 MB"},  // rounds up into the next unit instead of "1000 kB"
      {256'000'000, "256 MB"},
      {268'435'456, "268 MB"},
      {1'500'000'000, "1.5 GB"},
      {9'960'000'000, "10 GB"},
      {38'100'000'000, "38 GB"},
      {11'000'000'000, "11 GB"},
      {18446744073709551615ull, "18 EB"},
  };
  for (auto [bytes, text] : cases) EXPECT_EQ(FormatByteSize(bytes), text) << bytes;
}

TEST(ByteSize, OverBudgetReasonNamesBothFiguresAndNeverTheSameOne) {
  EXPECT_EQ(OverBudgetReason(38'000'000'000, 11'000'000'000), "needs 38 GB, limit 11 GB");
  EXPECT_EQ(OverBudgetReason(256'400'000, 256'000'000), "needs 256400000 B, limit 256000000 B");
}

TEST(ByteSize, DefaultBudgetIsAShareOfWhatIsAvailable) {
  const uint64_t budget = DefaultMemoryBudget();
  const int64_t available = sys::AvailablePhysicalMemory();
  EXPECT_GE(budget, 64 * kMiB);
  // Other programs change what is available between the two readings: a tenth of slack.
  if (available > int64_t(128 * kMiB)) {
    EXPECT_LE(budget, uint64_t(available) / 2 + uint64_t(available) / 10);
  }
}

// --- measuring a conversion ---

#ifdef QV_TEST_ASAN
// Under AddressSanitizer every block comes from the heap (the pixel pool hands out heap blocks
// there), so the allocator's hooks see every block a conversion takes, the libraries' too. What is
// held is counted as a release build holds it: a picture's block given back stays in the pixel
// pool until a later picture fits in it (the pool's rule), and the heap keeps what it was given
// back, so that it holds the most it ever held. The pool tells which blocks are pictures.
// Libraries may allocate from threads of their own: a spin lock guards the figures.
struct HeldMemory {
  static constexpr size_t kLarge = size_t(1) << 20;  // the pool's smallest block
  static constexpr int kSlots = 1024;
  std::atomic_flag busy = ATOMIC_FLAG_INIT;
  bool tracking = false;
  int64_t heap = 0, heapMost = 0, pictures = 0, kept = 0, peak = 0;
  // Pictures' blocks handed out while tracking, with the bytes they hold (a reused block its own).
  const volatile void* blocks[kSlots] = {};
  size_t blockBytes[kSlots] = {};
  size_t keptBlocks[kSlots] = {};
  int keptCount = 0;

  void Lock() {
    while (busy.test_and_set(std::memory_order_acquire)) {
    }
  }
  void Unlock() { busy.clear(std::memory_order_release); }
  static bool Fits(size_t keptSize, size_t size) { return keptSize >= size && keptSize - size <= size + (size_t(2) << 20); }
  void Note() { peak = std::max(peak, heapMost + pictures + kept); }

  void Taken(const volatile void* p, size_t size, bool picture) {
    Lock();
    if (picture && tracking && size >= kLarge) {
      int best = -1;
      for (int i = 0; i < keptCount; ++i)
        if (Fits(keptBlocks[i], size) && (best < 0 || keptBlocks[i] < keptBlocks[best])) best = i;
      if (best >= 0) {
        size = keptBlocks[best];
        kept -= int64_t(size);
        keptBlocks[best] = keptBlocks[--keptCount];
      }
      for (int i = 0; i < kSlots; ++i)
        if (!blocks[i]) {
          blocks[i] = p;
          blockBytes[i] = size;
          break;
        }
      pictures += int64_t(size);
    } else {
      heap += int64_t(size);
      heapMost = std::max(heapMost, heap);
    }
    Note();
    Unlock();
  }
  void Given(const volatile void* p, size_t size) {
    Lock();
    int slot = -1;
    if (size >= kLarge)
      for (int i = 0; i < kSlots && slot < 0; ++i)
        if (blocks[i] == p) slot = i;
    if (slot >= 0) {
      blocks[slot] = nullptr;
      pictures -= int64_t(blockBytes[slot]);
      if (keptCount < kSlots) {
        keptBlocks[keptCount++] = blockBytes[slot];
        kept += int64_t(blockBytes[slot]);
      }
    } else {
      heap -= int64_t(size);
    }
    Unlock();
  }
  // From now on: what the heap holds now is the base; no picture is kept yet.
  int64_t Start() {
    Lock();
    for (auto& b : blocks) b = nullptr;
    heap += pictures;  // blocks from before count as heap blocks when given back
    pictures = kept = 0;
    keptCount = 0;
    heapMost = peak = heap;
    tracking = true;
    const int64_t base = heap;
    Unlock();
    return base;
  }
  int64_t Stop() {
    Lock();
    tracking = false;
    const int64_t p = peak;
    Unlock();
    return p;
  }
};
HeldMemory g_memory;
// Set by the pixel pool right before it takes a picture's block from the heap.
thread_local size_t g_pictureRequest = 0;
void OnPictureRequest(size_t size) { g_pictureRequest = size; }
void OnMalloc(const volatile void* p, size_t size) {
  const bool picture = g_pictureRequest == size;
  g_pictureRequest = 0;
  if (p) g_memory.Taken(p, size, picture);
}
void OnFree(const volatile void* p) {
  if (p) g_memory.Given(p, __sanitizer_get_allocated_size(p));
}
#endif

// The most memory `work` took above what was held when it started.
uint64_t MeasuredPeak(const std::function<void()>& work) {
#ifdef QV_TEST_ASAN
  static const int installed = [] {
    sys::PixelBlockPool::SetHeapBlockHook(OnPictureRequest);
    return __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  }();
  (void)installed;
  const int64_t base = g_memory.Start();
  work();
  return uint64_t(std::max<int64_t>(0, g_memory.Stop() - base));
#else
  // The resident high-water mark of a child that does only this work.
  int fds[2];
  if (::pipe(fds) != 0) return 0;
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    const uint64_t base = resident * uint64_t(::sysconf(_SC_PAGESIZE));
    work();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const uint64_t peak = uint64_t(usage.ru_maxrss) * 1024;
    const uint64_t grown = peak > base ? peak - base : 0;
    (void)!::write(fds[1], &grown, sizeof grown);
    ::_exit(0);
  }
  ::close(fds[1]);
  uint64_t grown = 0;
  (void)!::read(fds[0], &grown, sizeof grown);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return grown;
#endif
}

// `args` may end in an output format prefix ("… BMP3:"), which goes in front of the file name.
void MakeWithImageMagick(const fs::path& file, const std::string& args) {
  std::string input = args, prefix;
  if (!input.empty() && input.back() == ':') {
    const size_t space = input.rfind(' ');
    prefix = input.substr(space + 1);
    input.erase(space);
  }
  ASSERT_EQ(test::RunCommand("convert " + input + " '" + prefix + file.string() + "'"), 0) << args;
}

struct PeakCase {
  const char* name;
  std::string file;       // under the temporary folder
  std::string convert;    // ImageMagick arguments that make it; empty for a G4 fixture
  uint32_t g4Width = 0, g4Height = 0;
  int32_t sizeIndex = 1;
  bool fast = false, gray = false, blackWhite = false, blur = false, wallis = false;
  int64_t fileThreshold = -1;  // the image model's threshold for this case; −1 the usual one
};

void PrintTo(const PeakCase& c, std::ostream* os) { *os << c.name; }

class PeakEstimate : public ::testing::TestWithParam<PeakCase> {};

// The estimate made from the header is at least what the conversion takes, and within a factor of
// 3 of it (plus 16 MiB for the fixed parts): close enough that a budget does not refuse ordinary
// photos, never so low that an admitted photo runs out.
TEST_P(PeakEstimate, BoundsTheMeasuredPeakOfTheConversion) {
  const PeakCase& c = GetParam();
  test::TempDir dir;
  const fs::path source = dir / c.file;
  if (c.convert.empty())
    test::WriteAllWhiteG4Tiff(source, c.g4Width, c.g4Height);
  else
    MakeWithImageMagick(source, c.convert);

  TConversionSettings s;
  s.SizeIndex = c.sizeIndex;
  s.GrayLevel = c.gray;
  s.BlackWhite = c.blackWhite;
  s.Blur = c.blur;
  s.Wallis = c.wallis;
  TConvertOptions options;
  options.FastJpegDecode = c.fast;

  const int64_t savedThreshold = DefaultFileThreshold;
  DefaultFileThreshold = c.fileThreshold;
  std::optional<TPeakEstimate> estimate;
  {
    TQvImageView header;
    header.ReadFileParamsDetected(source);
    estimate = EstimatePhotoPeak(header.IOParams(), s, options, fs::file_size(source));
  }
  ASSERT_TRUE(estimate);

  TConvertResult result;
  const uint64_t measured = MeasuredPeak([&] {
    TQvImageView view;
    view.SetAutoUndo(false);  // as the batch tool runs
    result = ConvertPhoto(view, s, source.string(), (dir / "out.jpg").string(), options);
  });
  DefaultFileThreshold = savedThreshold;

#ifdef QV_TEST_ASAN
  EXPECT_TRUE(result.converted) << result.reason;
#endif
  ASSERT_TRUE(fs::exists(dir / "out.jpg"));
  const uint64_t total = estimate->bytes;
  EXPECT_GE(total, measured) << c.name;
  EXPECT_LE(total, 3 * measured + 16 * kMiB) << c.name;
  EXPECT_GT(measured, 0u);
  std::cout << c.name << ": estimate " << FormatByteSize(total) << " (decode " << FormatByteSize(estimate->decodeBytes)
            << ", resample " << FormatByteSize(estimate->resampleBytes) << ", effects "
            << FormatByteSize(estimate->effectBytes) << ", encode " << FormatByteSize(estimate->encodeBytes)
            << "), measured " << FormatByteSize(measured) << "\n";
}

const std::string kColour = "-size 4000x3000 gradient:red-blue -type TrueColor";

INSTANTIATE_TEST_SUITE_P(
    Photos, PeakEstimate,
    ::testing::Values(
        PeakCase{.name = "jpeg_12mp_half", .file = "a.jpg", .convert = kColour + " -quality 90"},
        PeakCase{.name = "jpeg_12mp_progressive_full",
                 .file = "p.jpg",
                 .convert = kColour + " -interlace Plane -sampling-factor 1x1",
                 .sizeIndex = 0},
        PeakCase{.name = "jpeg_12mp_progressive_fast_quarter",
                 .file = "p.jpg",
                 .convert = kColour + " -interlace Plane",
                 .sizeIndex = 2,
                 .fast = true},
        PeakCase{.name = "jpeg_12mp_black_white", .file = "b.jpg", .convert = kColour, .blackWhite = true},
        PeakCase{.name = "bmp_6mp_full_blur_wallis",
                 .file = "c.bmp",
                 .convert = "-size 3000x2000 gradient:red-blue -type TrueColor BMP3:",
                 .sizeIndex = 0,
                 .blur = true,
                 .wallis = true},
        PeakCase{.name = "tiff_lzw_rgba_box",
                 .file = "d.tif",
                 .convert = "-size 2000x1500 gradient:red-blue -type TrueColorAlpha -compress LZW",
                 .sizeIndex = 5},
        PeakCase{.name = "g4_16mp_full", .file = "e.tif", .convert = "", .g4Width = 4096, .g4Height = 4096, .sizeIndex = 0},
        PeakCase{.name = "g4_16mp_half_gray",
                 .file = "f.tif",
                 .convert = "",
                 .g4Width = 4096,
                 .g4Height = 4096,
                 .sizeIndex = 1,
                 .gray = true},
        // Pixels above 8 MiB go to temporary files: what stays is the encoder's coefficients.
        PeakCase{.name = "g4_16mp_full_file_located",
                 .file = "g.tif",
                 .convert = "",
                 .g4Width = 4096,
                 .g4Height = 4096,
                 .sizeIndex = 0,
                 .fileThreshold = int64_t(8 * kMiB)}),
    [](const ::testing::TestParamInfo<PeakCase>& info) { return std::string(info.param.name); });

// --- every format, size rule and option set ---

// A photo-like picture (a plasma with grain, so that coded sizes are those of photos, not of flat
// gradients) in each format read, 1600 × 1200: large enough that the conversion's pictures and
// coefficients, not the libraries' fixed tables, make the peak.
struct MatrixFormat {
  const char* name;
  const char* file;
  const char* write;  // ImageMagick's arguments for the format
};
const MatrixFormat kMatrixFormats[] = {
    {"jpeg_baseline", "a.jpg", "-quality 90 -sampling-factor 2x2"},
    {"jpeg_progressive", "b.jpg", "-quality 85 -interlace Plane"},
    {"tiff_lzw", "c.tif", "-compress LZW"},
    {"bmp", "d.bmp", "BMP3:"},
    {"png", "e.png", ""},
    {"webp", "f.webp", "-quality 85"},
    {"heic", "g.heic", "-quality 85"},
};

struct MatrixOptions {
  const char* name;
  bool orient = false;  // the file says orientation 6 and the pixels are turned upright
  uint64_t targetSize = 0;
  TOutputFormat format = TOutputFormat::Jpeg;
  bool blur = false;
};
const MatrixOptions kMatrixOptions[] = {
    {.name = "default"},
    {.name = "auto_orient", .orient = true},
    {.name = "target_size", .targetSize = 60'000},
    {.name = "webp_output", .format = TOutputFormat::WebP},
    {.name = "png_output", .format = TOutputFormat::Png},
    {.name = "blur", .blur = true},
};

void PrintTo(const MatrixFormat& f, std::ostream* os) { *os << f.name; }
void PrintTo(const MatrixOptions& o, std::ostream* os) { *os << o.name; }

using MatrixCase = std::tuple<MatrixFormat, MatrixOptions>;

class PeakMatrix : public ::testing::TestWithParam<MatrixCase> {};

// For each size rule (half size, fit into 640 × 480, kept as it is): what the conversion holds at
// its worst is at most the estimate made from the header, and the estimate is at most half as much
// again, so that a budget neither lets an admitted photo run out nor turns ordinary photos away.
TEST_P(PeakMatrix, EstimateBoundsTheMeasuredPeakWithinAHalf) {
#ifndef QV_TEST_ASAN
  GTEST_SKIP() << "measured through the sanitizer's allocator hooks";
#else
  const auto& [format, opts] = GetParam();
  test::TempDir dir;
  const fs::path source = dir / format.file;
  MakeWithImageMagick(source, std::string("-size 1600x1200 -seed 7 plasma: -attenuate 0.4 +noise Gaussian ") +
                                  (opts.orient ? "-orient RightTop " : "") + format.write);
  // ImageMagick writes the orientation only into a TIFF's own tag; the others get it in EXIF
  // (where the format carries EXIF at all).
  if (opts.orient && format.file != std::string("c.tif"))
    test::RunCommand("exiftool -q -q -n -Orientation=6 -overwrite_original '" + source.string() + "' 2>/dev/null");
  TQvImageView header;
  header.ReadFileParamsDetected(source);
  ASSERT_EQ(header.IOParams().Width, 1600);
  const bool turns = opts.orient && header.IOParams().TiffOrientation() == 6;
  // The formats whose reader hands the orientation to the conversion carry it; the others either
  // turn the picture themselves or have none.
  const std::string name = format.name;
  if (opts.orient && (name.starts_with("jpeg") || name.starts_with("tiff")))
    EXPECT_TRUE(turns) << "orientation " << header.IOParams().TiffOrientation();

  for (int32_t sizeIndex : {1, 9, 0}) {
    SCOPED_TRACE("size index " + std::to_string(sizeIndex));
    TConversionSettings s;
    s.SizeIndex = sizeIndex;
    s.Blur = opts.blur;
    TConvertOptions options;
    options.output.autoOrient = opts.orient;
    options.output.targetSize = opts.targetSize;
    options.output.format = opts.format;
    const auto estimate = EstimatePhotoPeak(header.IOParams(), s, options, fs::file_size(source));
    ASSERT_TRUE(estimate);
    if (turns) EXPECT_GT(estimate->turnBytes, 0u);

    TConvertResult result;
    const fs::path out = dir / (std::string("out") + ExtensionFor(opts.format));
    const uint64_t measured = MeasuredPeak([&] {
      TQvImageView view;
      view.SetAutoUndo(false);  // as the batch tool runs
      result = ConvertPhoto(view, s, source.string(), out.string(), options);
    });
    ASSERT_TRUE(result.converted) << result.reason;
    EXPECT_EQ(result.outWidth, estimate->outputWidth);
    EXPECT_EQ(result.outHeight, estimate->outputHeight);
    EXPECT_LE(measured, estimate->bytes);
    EXPECT_LE(estimate->bytes, measured + measured / 2);
    std::printf("%s %s size %d: estimate %s, measured %s, ratio %.2f (route %d; decode %s, turn %s, resample %s, "
                "effects %s, encode %s)\n",
                format.name, opts.name, sizeIndex, FormatByteSize(estimate->bytes).c_str(),
                FormatByteSize(measured).c_str(), double(estimate->bytes) / double(std::max<uint64_t>(measured, 1)),
                int(estimate->route), FormatByteSize(estimate->decodeBytes).c_str(),
                FormatByteSize(estimate->turnBytes).c_str(), FormatByteSize(estimate->resampleBytes).c_str(),
                FormatByteSize(estimate->effectBytes).c_str(), FormatByteSize(estimate->encodeBytes).c_str());
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Conversions, PeakMatrix,
                         ::testing::Combine(::testing::ValuesIn(kMatrixFormats), ::testing::ValuesIn(kMatrixOptions)),
                         [](const ::testing::TestParamInfo<MatrixCase>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// --- the fax pages of the issue ---

TEST(HugeFaxPage, FixtureIsAValidAllWhiteG4Image) {
  test::TempDir dir;
  const fs::path file = dir / "small.tif";
  test::WriteAllWhiteG4Tiff(file, 1728, 2300);
  // libtiff decodes it too.
  ASSERT_EQ(test::RunCommand("tiffcp -c none '" + file.string() + "' '" + (dir / "raw.tif").string() + "' 2>/dev/null"), 0);
  TQvImageView view;
  view.LoadFile(file);
  ASSERT_FALSE(view.IO().Aborting);
  TQvBitmap& b = *view.Bitmap();
  ASSERT_EQ(b.PixelFormat(), PixelFormat::Mono1);
  ASSERT_EQ(b.Width(), 1728);
  ASSERT_EQ(b.Height(), 2300);
  for (int32_t y = 0; y < b.Height(); y += 1) {
    const uint8_t* row = b.RowPointer(y);
    for (int32_t x = 0; x < b.Width() / 8; ++x) ASSERT_EQ(row[x], 0xFF) << "row " << y << " byte " << x;
  }
}

TEST(HugeFaxPage, HeaderIsReadWithoutPixelsAndTheEstimateIsFarOverAQuarterGigabyte) {
  struct Page {
    uint32_t width, height;
    uint64_t leastPeak;  // one large part of the peak at half size
    bool tooLargeAtHalf;
  };
  const Page pages[] = {
      {65536, 65536, 6ull * 32768 * 32768, false},  // the encoder's colour coefficients
      // 150000 rows are too many for the library: the save fails after the colour resample.
      {8000, 300000, 3ull * 4000 * 150000, true},
  };
  test::TempDir dir;
  const uint64_t limit = *ParseByteSize("256M");
  for (const Page& p : pages) {
    const fs::path file = dir / ("fax-" + std::to_string(p.width) + "x" + std::to_string(p.height) + ".tif");
    test::WriteAllWhiteG4Tiff(file, p.width, p.height);
    EXPECT_LE(fs::file_size(file), 64u * 1024 + 200);

    TQvImageView view;
    const auto start = Clock::now();
    const uint64_t taken = MeasuredPeak([&] { view.ReadFileParamsDetected(file); });
    const auto elapsed = Clock::now() - start;
    EXPECT_LT(elapsed, 1s);
#ifdef QV_TEST_ASAN
    EXPECT_LT(taken, 2 * kMiB) << "the header read allocated pixels";
#endif
    EXPECT_FALSE(view.Bitmap()->HasPixels());
    const TIOParamsVals& h = view.IOParams();
    ASSERT_EQ(h.Width, int32_t(p.width));
    ASSERT_EQ(h.Height, int32_t(p.height));
    EXPECT_EQ(h.BitsPerSample, 1);
    EXPECT_EQ(h.TiffCompression, 4);

    const TConversionSettings half;  // the default size rule: half size
    const auto e = EstimatePhotoPeak(h, half, {}, fs::file_size(file));
    ASSERT_TRUE(e);
    EXPECT_GE(e->bytes, p.leastPeak);
    EXPECT_GT(e->bytes, 8 * limit);
    EXPECT_EQ(e->outputWidth, int32_t(p.width / 2));
    EXPECT_EQ(e->outputTooLarge, p.tooLargeAtHalf);

    // Over the budget: refused at once, with the figures.
    TMemoryBudget budget(limit);
    std::atomic<bool> cancelled{false};
    const auto asked = Clock::now();
    EXPECT_FALSE(budget.Acquire(e->bytes, cancelled));
    EXPECT_LT(Clock::now() - asked, 100ms);
    EXPECT_EQ(OverBudgetReason(e->bytes, limit).rfind("needs ", 0), 0u);

    // At full size the library's largest side is passed: the save would fail whatever the memory.
    TConversionSettings full;
    full.SizeIndex = 0;
    const auto f = EstimatePhotoPeak(h, full, {}, fs::file_size(file));
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->outputTooLarge);
  }
}

TEST(PeakEstimateEdges, NoSizeNoEstimateAndFaultingRulesGiveNone) {
  TIOParamsVals h;
  const TConversionSettings s;
  EXPECT_FALSE(EstimatePhotoPeak(h, s, {}));  // nothing read: no size
  h.Width = 800;
  h.Height = 600;
  h.FileType = 5;
  EXPECT_TRUE(EstimatePhotoPeak(h, s, {}));
  TConversionSettings zero;
  zero.SizeIndex = 4;
  zero.CustomWidthText = "0";
  zero.CustomHeightText = "0";  // 0 ÷ 0 in the size rule
  EXPECT_FALSE(EstimatePhotoPeak(h, zero, {}));
  // Sides near the 32-bit limit do not wrap into a small figure, in memory or on disk: for whole
  // pictures, and for rows (a row of a billion pixels alone is gigabytes).
  h.Width = h.Height = 1'000'000'000;
  TConversionSettings full;
  full.SizeIndex = 0;
  const auto rows = EstimatePhotoPeak(h, full, {}, 1000, std::numeric_limits<int64_t>::max());
  ASSERT_TRUE(rows);
  EXPECT_GT(rows->bytes, uint64_t(3'000'000'000));
  TConvertOptions whole;
  whole.WholePicture = true;
  const auto inMemory = EstimatePhotoPeak(h, full, whole, 1000, std::numeric_limits<int64_t>::max());
  ASSERT_TRUE(inMemory);
  EXPECT_GT(inMemory->bytes, uint64_t(1) << 60);
  EXPECT_EQ(inMemory->temporaryFileBytes, 0u);
  const auto onDisk = EstimatePhotoPeak(h, full, whole, 1000, int64_t(1) << 30);
  ASSERT_TRUE(onDisk);
  EXPECT_GT(onDisk->temporaryFileBytes, uint64_t(1) << 60);
  EXPECT_LT(onDisk->bytes, uint64_t(1) << 40);  // rows of a file-held buffer, not the buffer
}

// --- the shared budget ---

TEST(MemoryBudget, RefusesAtOnceWhatCanNeverFitAndServesWhatFitsAlone) {
  TMemoryBudget budget(100);
  std::atomic<bool> cancelled{false};
  EXPECT_FALSE(budget.Acquire(101, cancelled));
  EXPECT_TRUE(budget.Acquire(100, cancelled));  // nothing else held: always served
  // Even while it is all taken, an impossible request does not wait.
  const auto start = Clock::now();
  EXPECT_FALSE(budget.Acquire(1000, cancelled));
  EXPECT_LT(Clock::now() - start, 100ms);
  budget.Release(100);
  EXPECT_EQ(budget.Held(), 0u);
}

TEST(MemoryBudget, SecondPhotoWaitsForTheFirstInsteadOfFailing) {
  TMemoryBudget budget(100);
  std::atomic<bool> cancelled{false};
  ASSERT_TRUE(budget.Acquire(70, cancelled));
  EXPECT_TRUE(budget.Acquire(30, cancelled));  // fits beside: no wait
  budget.Release(30);
  auto second = std::async(std::launch::async, [&] { return budget.Acquire(50, cancelled); });
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
  budget.Release(70);
  ASSERT_EQ(second.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(second.get());
  EXPECT_EQ(budget.Held(), 50u);
}

TEST(MemoryBudget, CancellationEndsTheWait) {
  TMemoryBudget budget(100);
  std::atomic<bool> cancelled{false};
  ASSERT_TRUE(budget.Acquire(80, cancelled));
  auto waiting = std::async(std::launch::async, [&] { return budget.Acquire(50, cancelled); });
  EXPECT_EQ(waiting.wait_for(150ms), std::future_status::timeout);
  cancelled = true;
  ASSERT_EQ(waiting.wait_for(1s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(budget.Held(), 80u);  // the cancelled request took nothing
}

TEST(MemoryBudget, ALargePhotoIsNotOvertakenForEverBySmallOnes) {
  TMemoryBudget budget(100);
  std::atomic<bool> cancelled{false};
  ASSERT_TRUE(budget.Acquire(60, cancelled));
  auto large = std::async(std::launch::async, [&] { return budget.Acquire(100, cancelled); });
  std::this_thread::sleep_for(100ms);  // the large request is in line first
  // 10 would fit beside the 60, but the large request came first.
  auto small = std::async(std::launch::async, [&] { return budget.Acquire(10, cancelled); });
  EXPECT_EQ(small.wait_for(200ms), std::future_status::timeout);
  budget.Release(60);
  ASSERT_EQ(large.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(large.get());
  EXPECT_EQ(small.wait_for(200ms), std::future_status::timeout);
  budget.Release(100);
  ASSERT_EQ(small.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(small.get());
  EXPECT_EQ(budget.Held(), 10u);
}

TEST(MemoryBudget, ReservationGivesItsShareBackWhenItGoes) {
  TMemoryBudget budget(100);
  std::atomic<bool> cancelled{false};
  {
    TMemoryReservation a(budget, 60, cancelled);
    EXPECT_TRUE(a.Held());
    TMemoryReservation refused(budget, 200, cancelled);
    EXPECT_FALSE(refused.Held());
    TMemoryReservation moved = std::move(a);
    EXPECT_FALSE(a.Held());
    EXPECT_TRUE(moved.Held());
    EXPECT_EQ(budget.Held(), 60u);
    moved.Release();
    EXPECT_EQ(budget.Held(), 0u);
    TMemoryReservation b(budget, 40, cancelled);
    EXPECT_EQ(budget.Held(), 40u);
  }
  EXPECT_EQ(budget.Held(), 0u);
}

// --- out of memory during a conversion ---

// Runs in a child of the test below, where large allocations fail: what each phase's failure
// reaches the caller of ConvertPhoto as.
TEST(OutOfMemoryChild, WhatReachesTheCallerOfConvertPhoto) {
  if (!std::getenv("QV_OOM_CHILD")) GTEST_SKIP() << "runs only as the child of OutOfMemory";
  test::TempDir dir;
  const fs::path big = dir / "big.jpg", small = dir / "small.jpg", bmp = dir / "c.bmp";
  MakeWithImageMagick(big, "-size 4000x3000 gradient:red-blue -type TrueColor");
  MakeWithImageMagick(small, "-size 1000x750 gradient:red-blue -type TrueColor");
  MakeWithImageMagick(bmp, "-size 3000x3000 gradient:red-blue -type TrueColor BMP3:");
#ifndef QV_TEST_ASAN
  // Without the sanitizer's allocation cap: an address-space limit a little above what is used now.
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  const rlim_t cap = rlim_t(pages * uint64_t(::sysconf(_SC_PAGESIZE)) + 24 * kMiB);
  const rlimit limit{cap, cap};
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
#endif
  const std::string out = (dir / "out.jpg").string();

  // The decoded buffer does not fit: the reader gives up, the photo counts as unreadable. (Read as
  // rows, the photo has no such buffer; the encoder's coefficients are the third case.)
  {
    TQvImageView view;
    view.SetAutoUndo(false);
    TConversionSettings full;
    full.SizeIndex = 0;
    TConvertOptions whole;
    whole.WholePicture = true;
    const TConvertResult r = ConvertPhoto(view, full, big.string(), out, whole);
    EXPECT_FALSE(r.converted);
    EXPECT_FALSE(r.reason.empty());
  }
  // The resampled buffer does not fit: std::bad_alloc.
  {
    TQvImageView view;
    view.SetAutoUndo(false);
    TConversionSettings enlarge;
    enlarge.SizeIndex = 4;
    enlarge.CustomWidthText = "4000";
    enlarge.CustomHeightText = "3000";
    TConvertOptions whole;
    whole.WholePicture = true;
    EXPECT_THROW(ConvertPhoto(view, enlarge, small.string(), out, whole), std::bad_alloc);
  }
  // Pixels in temporary files, the encoder's coefficients do not fit: the library's own failure.
  {
    DefaultFileThreshold = int64_t(kMiB);
    TQvImageView view;
    view.SetAutoUndo(false);
    TConversionSettings full;
    full.SizeIndex = 0;
    try {
      ConvertPhoto(view, full, bmp.string(), out);
      ADD_FAILURE() << "no exception";
    } catch (const EQvJpegException& e) {
      EXPECT_STREQ(e.what(), "Insufficient memory (case 4)");
    }
  }
  EXPECT_FALSE(fs::exists(out));  // no failed save left a file
}

TEST(OutOfMemory, EachPhaseFailsThePhotoWithAnExceptionTheDriverCanCatch) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string env = "QV_OOM_CHILD=1";
#ifdef QV_TEST_ASAN
  const char* asan = std::getenv("ASAN_OPTIONS");
  env += " ASAN_OPTIONS='" + std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
         "allocator_may_return_null=1:max_allocation_size_mb=16'";
#endif
  EXPECT_EQ(test::RunCommand(env + " '" + self + "' --gtest_filter=OutOfMemoryChild.* >/dev/null 2>&1"), 0)
      << "run the child alone to see its failures: " << env << " " << self << " --gtest_filter=OutOfMemoryChild.*";
}

}  // namespace
}  // namespace qv

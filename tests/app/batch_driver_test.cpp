// The batch driver's safety: resuming an interrupted in-place run, the target folder's lock, what a
// replacement keeps, what is never replaced, what the walk passes over, and leftovers of dead runs.
#include "app/core/batch_driver.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "app/core/run_journal.h"
#include "io/image_io.h"
#include "io/image_view.h"
#include "sys/file_lock.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// convert does not create folders, so the parents are made first. An ASSERT in a void helper ends
// only this helper, not the calling test.
void MakeJpeg(const fs::path& file, int w, int h, int seed) {
  fs::create_directories(file.parent_path());
  ASSERT_EQ(test::RunCommand("convert -size " + std::to_string(w) + "x" + std::to_string(h) + " -seed " +
                             std::to_string(seed) + " plasma: '" + file.string() + "'"),
            0);
}

// Maps each regular file's path relative to root to its bytes, so one comparison checks the names
// and contents of a whole folder; folders and other file types are left out.
std::map<std::string, Bytes> Tree(const fs::path& root) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = test::ReadFileBytes(e.path());
  return files;
}

struct Recorded {
  TBatchSummary summary;
  std::vector<TPhotoOutcome> outcomes;
};

// The finished handler records every outcome and then calls `also`, which the tests use to cancel
// mid-run or to change the source folder between photos.
Recorded Drive(TBatchRequest request, TCancelToken& cancel, std::function<void(const TPhotoOutcome&)> also = {}) {
  Recorded r;
  TBatchEvents events;
  events.finished = [&](const TPhotoOutcome& o) {
    r.outcomes.push_back(o);
    if (also) also(o);
  };
  r.summary = RunBatchDriver(request, events, cancel);
  return r;
}

// One source folder, one target and a token that is never cancelled.
Recorded Drive(const fs::path& source, const fs::path& target, unsigned jobs = 1) {
  TBatchRequest request;
  request.sources = {source.string()};
  request.target = target.string();
  request.jobs = jobs;
  TCancelToken cancel;
  return Drive(request, cancel);
}

class BatchDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts with four 64 × 48 JPEGs, p0 to p3, each with its own seed.
    for (int i = 0; i < 4; ++i) MakeJpeg(dir / "src" / ("p" + std::to_string(i) + ".jpg"), 64, 48, i + 1);
  }
  test::TempDir dir;
};

TEST_F(BatchDriver, InterruptedInPlaceRunResumesWithoutReducingTwice) {
  // The reference is an uninterrupted in-place run on a copy, which the stopped and resumed runs
  // must match byte for byte.
  fs::copy(dir / "src", dir / "once");
  ASSERT_EQ(Drive(dir / "once", dir / "once").summary.end, TBatchEnd::Completed);
  const auto expected = Tree(dir / "once");
  EXPECT_FALSE(fs::exists(dir / "once" / TRunJournal::kFileName)) << "a completed run leaves no journal";

  for (unsigned jobs : {1u, 2u}) {
    SCOPED_TRACE(jobs);
    const fs::path work = dir / ("work" + std::to_string(jobs));
    fs::copy(dir / "src", work);
    // Stopped after the second photo: the journal stays, and the same run again finishes the rest.
    TBatchRequest request;
    request.target = work.string();
    // Source and target are the same folder, so this is an in-place run, the kind that keeps a
    // journal.
    request.sources = {request.target};
    request.jobs = jobs;
    TCancelToken cancel;
    int done = 0;
    const Recorded first = Drive(request, cancel, [&](const TPhotoOutcome&) {
      if (++done == 2) cancel.Cancel();
    });
    EXPECT_EQ(first.summary.end, TBatchEnd::Cancelled);
    EXPECT_TRUE(fs::exists(work / TRunJournal::kFileName));
    TCancelToken again;
    const Recorded second = Drive(request, again);
    EXPECT_EQ(second.summary.end, TBatchEnd::Completed);
    EXPECT_TRUE(second.summary.resumed);
    // Photos the first run converted count as up to date in the second, not converted again, and
    // together the two runs cover all four.
    EXPECT_EQ(second.summary.upToDate, first.summary.converted);
    EXPECT_EQ(second.summary.converted + second.summary.upToDate, 4);
    EXPECT_EQ(Tree(work), expected);
  }
}

// c.jpg and c.tif both write c.jpg in place: c.jpg owns that name, so c.tif is skipped and named in
// every run, stopped or resumed, and the photo that was c.jpg is never replaced by c.tif's picture.
// And b.jpg, which the stopped run made from b.bmp, is no photo of the run: the resumed run must not
// reduce it, nor take it for a photo that b.bmp would replace.
TEST_F(BatchDriver, ResumeNeverLetsAnotherPhotoTakeAPhotosName) {
  const fs::path src = dir / "pair";
  MakeJpeg(src / "c.jpg", 64, 48, 7);
  ASSERT_EQ(test::RunCommand("convert -size 40x30 -seed 6 plasma: -type TrueColor 'BMP3:" + (src / "b.bmp").string() + "'"), 0);
  ASSERT_EQ(test::RunCommand("convert -size 50x40 -seed 8 plasma: -compress lzw '" + (src / "c.tif").string() + "'"), 0);
  fs::copy(src, dir / "whole");
  // pair-master stays unchanged and restores src before each stopped run.
  fs::copy(src, dir / "pair-master");
  const Recorded whole = Drive(dir / "whole", dir / "whole");
  ASSERT_EQ(whole.summary.end, TBatchEnd::Completed);
  EXPECT_EQ(whole.summary.converted, 2);
  ASSERT_EQ(whole.summary.skipped, 1);
  EXPECT_EQ(whole.summary.problems[0].reason, TReason::WouldReplacePhoto);
  EXPECT_EQ(whole.summary.problems[0].source, (dir / "whole" / "c.tif").string());
  // The skipped c.tif stays byte for byte as it was.
  EXPECT_EQ(Tree(dir / "whole").at("c.tif"), Tree(src).at("c.tif"));
  // c.jpg was reduced from itself (64 × 48 → 32 × 24), not replaced by c.tif's 50 × 40 picture.
  TQvImageView view;
  view.LoadFile((dir / "whole" / "c.jpg").string());
  // A width of 32 is half of c.jpg's 64; c.tif's picture would have been 50 wide.
  EXPECT_EQ(view.Bitmap()->Width(), 32);
  TBatchRequest request;
  request.target = src.string();
  request.sources = {request.target};
  for (int stopAfter : {1, 2}) {
    SCOPED_TRACE(stopAfter);
    fs::remove_all(src);
    fs::copy(dir / "pair-master", src);
    TCancelToken cancel;
    int done = 0;
    Drive(request, cancel, [&](const TPhotoOutcome& o) {
      // Only Converted outcomes count, so the skipped c.tif never triggers the stop.
      if (o.status == TPhotoStatus::Converted && ++done == stopAfter) cancel.Cancel();
    });
    ASSERT_TRUE(fs::exists(src / TRunJournal::kFileName));
    TCancelToken again;
    const Recorded second = Drive(request, again);
    EXPECT_EQ(second.summary.end, TBatchEnd::Completed);
    EXPECT_EQ(second.summary.upToDate, stopAfter + 1);  // the finished entries and b.jpg
    EXPECT_EQ(second.summary.skipped, 1);               // c.tif, named again
    // Whatever point the run stopped at, the resumed result equals the uninterrupted run's.
    EXPECT_EQ(Tree(src), Tree(dir / "whole"));
  }
}

TEST_F(BatchDriver, JournalOfOtherSettingsIsRefused) {
  TBatchRequest request;
  request.target = (dir / "src").string();
  request.sources = {request.target};
  TCancelToken cancel;
  int done = 0;
  // The comma operator both cancels and counts; done == 1 shows that one outcome was reported
  // before the run stopped.
  Drive(request, cancel, [&](const TPhotoOutcome&) { cancel.Cancel(), ++done; });
  ASSERT_EQ(done, 1);
  const auto before = Tree(dir / "src");
  // A changed setting makes the leftover journal one written under other settings.
  request.settings.Negative = true;
  TCancelToken fresh;
  const Recorded other = Drive(request, fresh);
  EXPECT_EQ(other.summary.end, TBatchEnd::Refused);
  EXPECT_NE(other.summary.error.find(TRunJournal::kFileName), std::string::npos) << other.summary.error;
  // The refusal touches no photo.
  EXPECT_EQ(Tree(dir / "src"), before);
}

TEST_F(BatchDriver, TargetLockKeepsInPlaceRunsToThemselves) {
  fs::create_directories(dir / "out");
  struct Case {
    const char* name;
    fs::path source, target;
    sys::FolderLock::Mode held;
    bool refused;
  };
  // The test holds the lock as another run would. The expected outcomes: an in-place run is
  // refused by either mode held on its folder, while a run into a separate target is refused only
  // by an exclusive one.
  const Case cases[] = {
      {"in place while another writes", dir / "src", dir / "src", sys::FolderLock::Mode::Shared, true},
      {"into a folder being converted in place", dir / "src", dir / "src", sys::FolderLock::Mode::Exclusive, true},
      {"two runs into one target", dir / "src", dir / "out", sys::FolderLock::Mode::Shared, false},
      {"into a folder another converts in place", dir / "src", dir / "out", sys::FolderLock::Mode::Exclusive, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = Tree(dir / "src");
    // `other` lives only for this iteration, so the cases do not carry locks into each other.
    sys::FolderLock other = sys::FolderLock::TryTake(c.target, c.held);
    ASSERT_TRUE(other.Held());
    const Recorded r = Drive(c.source, c.target);
    if (c.refused) {
      EXPECT_EQ(r.summary.end, TBatchEnd::Refused);
      // The refusal names the locked folder, reports no photo and leaves the source as it was.
      EXPECT_NE(r.summary.error.find(c.target.string()), std::string::npos) << r.summary.error;
      EXPECT_TRUE(r.outcomes.empty());
      EXPECT_EQ(Tree(dir / "src"), before);
    } else {
      EXPECT_EQ(r.summary.end, TBatchEnd::Completed);
      EXPECT_EQ(r.summary.converted, 4);
    }
  }
}

TEST_F(BatchDriver, ReplacementKeepsModeAndWriteProtectedTargetsStay) {
  // Two readable-and-writable modes that the replacement must keep, and a read-only 0444 file that
  // must not be replaced.
  const fs::path src = dir / "src";
  ::chmod((src / "p0.jpg").c_str(), 0600);
  ::chmod((src / "p1.jpg").c_str(), 0640);
  ::chmod((src / "p2.jpg").c_str(), 0444);
  const Bytes protectedBefore = test::ReadFileBytes(src / "p2.jpg");
  const Bytes p0Before = test::ReadFileBytes(src / "p0.jpg");
  const Recorded r = Drive(src, src);
  EXPECT_EQ(r.summary.end, TBatchEnd::Completed);
  auto mode = [&](const char* name) {
    struct stat st {};
    ::stat((src / name).c_str(), &st);
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode("p0.jpg"), 0600u);
  EXPECT_EQ(mode("p1.jpg"), 0640u);
  // The content changed, so p0 was replaced, yet it kept its 0600 mode above.
  EXPECT_NE(test::ReadFileBytes(src / "p0.jpg"), p0Before) << "p0 was converted";
  EXPECT_EQ(mode("p2.jpg"), 0444u);
  EXPECT_EQ(test::ReadFileBytes(src / "p2.jpg"), protectedBefore);
  ASSERT_EQ(r.summary.problems.size(), 1u);
  EXPECT_EQ(r.summary.problems[0].source, (src / "p2.jpg").string());
  EXPECT_EQ(r.summary.problems[0].status, TPhotoStatus::Skipped);
  EXPECT_EQ(r.summary.problems[0].reason, TReason::WriteProtected);
}

TEST_F(BatchDriver, WalkNamesWhatItPassesOver) {
  const fs::path src = dir / "src";
  fs::create_directories(dir / "elsewhere");
  MakeJpeg(dir / "elsewhere" / "x.jpg", 32, 32, 9);
  // A link to a folder outside the target, with Recursive set below, so the walk meets it.
  fs::create_directory_symlink(dir / "elsewhere", src / "linked");
  // A FIFO named like a photo, which the walk must name without opening it as one.
  ASSERT_EQ(::mkfifo((src / "pipe.jpg").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((src / "pipe.txt").c_str(), 0644), 0);  // no photo by name: not worth a word
  const Bytes outside = test::ReadFileBytes(dir / "elsewhere" / "x.jpg");
  TBatchRequest request;
  request.target = src.string();
  request.sources = {request.target};
  request.settings.Recursive = true;
  TCancelToken cancel;
  const Recorded r = Drive(request, cancel);
  EXPECT_EQ(r.summary.end, TBatchEnd::Completed);
  EXPECT_EQ(r.summary.converted, 4);
  std::map<std::string, TReason> skipped;
  for (const auto& p : r.summary.problems) skipped[fs::path(p.source).filename().string()] = p.reason;
  // Exactly two names are reported: the folder link and the FIFO with a photo's extension.
  EXPECT_EQ(skipped, (std::map<std::string, TReason>{{"linked", TReason::FolderLink}, {"pipe.jpg", TReason::NotRegularFile}}));
  EXPECT_EQ(test::ReadFileBytes(dir / "elsewhere" / "x.jpg"), outside) << "a run never writes outside its target";
}

// A run reads each photo's header once, whatever the number of workers: ordering the photos by
// size, judging their memory and converting them all use that one read.
TEST_F(BatchDriver, EachPhotosHeaderIsReadOnceInARun) {
  // Three more formats make seven photos in all.
  ASSERT_EQ(test::RunCommand("convert -size 40x30 gradient: '" + (dir / "src" / "b.bmp").string() + "'"), 0);
  ASSERT_EQ(test::RunCommand("convert -size 40x30 gradient: '" + (dir / "src" / "c.png").string() + "'"), 0);
  ASSERT_EQ(test::RunCommand("convert -size 40x30 gradient: -compress LZW '" + (dir / "src" / "d.tif").string() + "'"), 0);
  struct Case {
    unsigned jobs;
    TOutputFormat format;
    bool autoOrient;
  };
  // One, two and three workers; the last case also takes PNG output with auto-orientation.
  const Case cases[] = {{1, TOutputFormat::Jpeg, false}, {2, TOutputFormat::Jpeg, false}, {3, TOutputFormat::Png, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jobs);
    TBatchRequest request;
    request.sources = {(dir / "src").string()};
    request.target = (dir / ("out" + std::to_string(c.jobs))).string();
    request.jobs = c.jobs;
    request.options.output.format = c.format;
    request.options.output.autoOrient = c.autoOrient;
    TCancelToken cancel;
    // HeaderReads is a running count, so the run's reads are the difference across it.
    const uint64_t before = TQvImageIO::HeaderReads();
    const Recorded r = Drive(request, cancel);
    const uint64_t reads = TQvImageIO::HeaderReads() - before;
    ASSERT_EQ(r.summary.converted, 7);
    EXPECT_EQ(reads, 7u);
  }
}

TEST_F(BatchDriver, SourceSwappedForAFifoAfterTheWalkIsSkippedNotWaitedFor) {
  const fs::path src = dir / "src";
  TBatchRequest request;
  request.sources = {src.string()};
  request.target = (dir / "out").string();
  TCancelToken cancel;
  // Once p0.jpg has finished, p1.jpg, already listed by the walk as a regular file, is replaced by
  // a FIFO.
  const Recorded r = Drive(request, cancel, [&](const TPhotoOutcome& o) {
    if (fs::path(o.source).filename() != "p0.jpg") return;
    fs::remove(src / "p1.jpg");
    ASSERT_EQ(::mkfifo((src / "p1.jpg").c_str(), 0644), 0);
  });
  EXPECT_EQ(r.summary.end, TBatchEnd::Completed);
  // The swapped p1.jpg is the only problem, and the other three are converted.
  EXPECT_EQ(r.summary.converted, 3);
  ASSERT_EQ(r.summary.problems.size(), 1u);
  EXPECT_EQ(fs::path(r.summary.problems[0].source).filename(), "p1.jpg");
}

// A JPEG cut short (still being written, or broken in transfer) is converted and named as damaged;
// converted in place, its original is kept as it is.
TEST_F(BatchDriver, TruncatedJpegIsNamedAsDamagedAndKeptInPlace) {
  const fs::path src = dir / "src";
  MakeJpeg(src / "cut.jpg", 320, 240, 5);
  Bytes bytes = test::ReadFileBytes(src / "cut.jpg");
  // Keeping only the first half cuts the JPEG data short.
  bytes.resize(bytes.size() / 2);
  test::WriteFileBytes(src / "cut.jpg", bytes);

  // Into another folder, the cut photo is still converted and written, but reported as Damaged.
  const Recorded out = Drive(src, dir / "out");
  EXPECT_EQ(out.summary.converted, 4);
  ASSERT_EQ(out.summary.problems.size(), 1u);
  EXPECT_EQ(out.summary.problems[0].status, TPhotoStatus::Damaged);
  EXPECT_EQ(out.summary.problems[0].reason, TReason::Damaged);
  EXPECT_EQ(out.summary.problems[0].detail, "truncated JPEG data");
  EXPECT_TRUE(fs::exists(dir / "out" / "cut.jpg"));

  // In place, the cut original is left byte for byte as it was, with its own reason.
  const Recorded inPlace = Drive(src, src);
  ASSERT_EQ(inPlace.summary.problems.size(), 1u);
  EXPECT_EQ(inPlace.summary.problems[0].status, TPhotoStatus::Damaged);
  EXPECT_EQ(inPlace.summary.problems[0].reason, TReason::DamagedOriginalKept);
  EXPECT_EQ(test::ReadFileBytes(src / "cut.jpg"), bytes);
}

TEST_F(BatchDriver, DeadRunsTemporariesGoLiveOnesStay) {
  const fs::path out = dir / "out";
  fs::create_directories(out);
  // Two leftovers with the save prefix; only the second gets a holder.
  test::WriteFileBytes(out / ".qvsave-deadwriter", Bytes{1, 2, 3});
  test::WriteFileBytes(out / ".qvsave-livewriter", Bytes{4, 5, 6});
  const int live = ::open((out / ".qvsave-livewriter").c_str(), O_RDONLY);
  ASSERT_GE(live, 0);
  // Holding flock on the file, as a live writer does, keeps the run from taking its lock, so it
  // must stay.
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  const Recorded r = Drive(dir / "src", out);
  EXPECT_EQ(r.summary.converted, 4);
  EXPECT_FALSE(fs::exists(out / ".qvsave-deadwriter"));
  EXPECT_TRUE(fs::exists(out / ".qvsave-livewriter"));
  ::close(live);
  // No other save-prefixed file remains, the run's own temporaries included; rfind(prefix, 0) == 0
  // tests whether the name starts with the prefix.
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().filename() != ".qvsave-livewriter")
      EXPECT_NE(e.path().filename().string().rfind(".qvsave-", 0), 0u) << e.path();
}

TEST_F(BatchDriver, CancelledRunLeavesOnlyWholePhotos) {
  // Cancelled from inside the second photo's decoding: that photo is abandoned, not half-written.
  MakeJpeg(dir / "big" / "a.jpg", 64, 48, 1);
  // The second photo is much larger than the first.
  MakeJpeg(dir / "big" / "b.jpg", 1200, 900, 2);
  TBatchRequest request;
  request.sources = {(dir / "big").string()};
  request.target = (dir / "out").string();
  TCancelToken cancel;
  int photos = 0;
  // The settings are read just before a photo's conversion starts: the second read cancels the run
  // while b.jpg is being converted.
  request.liveSettings = [&] {
    if (++photos == 2) cancel.Cancel();
    return TConversionSettings{};
  };
  const Recorded r = Drive(request, cancel);
  // The settings were read twice only, so no third conversion began after the cancel.
  EXPECT_EQ(photos, 2);
  EXPECT_EQ(r.summary.end, TBatchEnd::Cancelled);
  EXPECT_EQ(r.summary.converted, 1);
  // Only a.jpg was reported, and b.jpg left neither an output nor a temporary file.
  EXPECT_EQ(r.outcomes.size(), 1u);
  EXPECT_TRUE(fs::exists(dir / "out" / "a.jpg"));
  EXPECT_FALSE(fs::exists(dir / "out" / "b.jpg"));
  for (const auto& e : fs::directory_iterator(dir / "out")) EXPECT_EQ(e.path().filename().string().find(".qvsave-"), std::string::npos);
}

}  // namespace
}  // namespace qv

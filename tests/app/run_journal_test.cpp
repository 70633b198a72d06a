// The in-place run's journal when it is found damaged, of other settings, or unreadable.
#include "app/core/run_journal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <functional>

#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Passed to every Open as this run's settings; the tests rely only on whether two such strings are
// equal, as with the variant that appends "1".
constexpr const char* kSignature = "size 3 box 0: 0: quality 2/0 effects 00000000";

// Copies the characters of `s` one per byte, with no terminator, so a file gets exactly this
// content.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The files of `folder` whose names begin with the journal's "damaged" prefix.
std::vector<fs::path> SetAside(const fs::path& folder) {
  std::vector<fs::path> found;
  // rfind starting at position 0 can only match at the very start, so this is a prefix test; the
  // folder is not searched below its top level.
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind(std::string(TRunJournal::kFileName) + ".damaged-", 0) == 0)
      found.push_back(e.path());
  return found;
}

// Each case's content ends before a whole magic line and settings line have been written. Open
// must still succeed and start afresh. It must move the old content aside byte for byte and name
// both paths in the notice. It must leave a new header that a second Open with the same settings
// takes over without a notice.
TEST(RunJournal, AJournalWithoutAWholeHeaderIsSetAsideAndTheRunStartsAfresh) {
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"the magic line cut short", "quorvane-jour"},
      {"not a journal", "hello\nworld\n"},
      {"the magic line only", "quorvane-journal 1\n"},
      {"the settings line cut short", "quorvane-journal 1\nsize 3 box"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, so SetAside finds only what this case produced.
    test::TempDir dir;
    const fs::path path = dir / TRunJournal::kFileName;
    test::WriteFileBytes(path, Bytes(c.content));
    std::string error, notice;
    auto journal = TRunJournal::Open(dir.path(), kSignature, false, error, &notice);
    ASSERT_TRUE(journal) << error;
    EXPECT_FALSE(journal->Resumed());
    const auto aside = SetAside(dir.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::ReadFileText(aside[0]), c.content) << "kept as it was";
    EXPECT_NE(notice.find(path.string()), std::string::npos) << notice;
    EXPECT_NE(notice.find(aside[0].string()), std::string::npos) << notice;
    // The new journal is a whole one of this run's settings: the same run again takes it over.
    EXPECT_EQ(test::ReadFileText(path), std::string("quorvane-journal 1\n") + kSignature + "\n");
    // The first journal is closed before the second Open, so the second reads what the first left
    // on disk.
    journal.reset();
    std::string again;
    EXPECT_TRUE(TRunJournal::Open(dir.path(), kSignature, false, error, &again)) << error;
    EXPECT_EQ(again, "");
    // The header written above is whole, so the second Open sets nothing more aside: still exactly
    // one damaged file.
    EXPECT_EQ(SetAside(dir.path()).size(), 1u);
  }
}

// Four damaged-file names built from the current second onward are taken beforehand. A name made
// only from the time would collide with them. The test passes only if all four keep their content
// and the garbage lands under a fifth name.
TEST(RunJournal, SettingAsideNeverReplacesAnEarlierDamagedJournal) {
  test::TempDir dir;
  // Taken names for this second and the next few, in case the clock ticks during the test.
  const long long now = static_cast<long long>(std::time(nullptr));
  for (long long t = now; t < now + 4; ++t)
    test::WriteFileBytes(dir / (std::string(TRunJournal::kFileName) + ".damaged-" + std::to_string(t)), Bytes("older"));
  test::WriteFileBytes(dir / TRunJournal::kFileName, Bytes("garbage"));
  std::string error, notice;
  ASSERT_TRUE(TRunJournal::Open(dir.path(), kSignature, false, error, &notice)) << error;
  // Counted by content, since the names the journal picks are not known in advance.
  int older = 0, garbage = 0;
  for (const fs::path& p : SetAside(dir.path())) {
    const std::string text = test::ReadFileText(p);
    older += text == "older";
    garbage += text == "garbage";
  }
  EXPECT_EQ(older, 4);
  EXPECT_EQ(garbage, 1) << notice;
}

TEST(RunJournal, AWholeJournalIsTakenOverOrRefusedNeverSetAside) {
  test::TempDir dir;
  const fs::path photo = dir / "a.jpg";
  test::WriteFileBytes(photo, Bytes("photo"));
  std::string error, notice;
  {
    auto journal = TRunJournal::Open(dir.path(), kSignature, false, error, &notice);
    ASSERT_TRUE(journal) << error;
    // The photo's descriptor is handed to NoteReplacing and closed only after it returns; the
    // journal's destruction at the brace leaves the run unfinished.
    const int fd = ::open(photo.c_str(), O_RDONLY);
    journal->NoteReplacing(fd, "a.tif");
    ::close(fd);
  }  // stopped before it completed
  // Snapshot of the interrupted journal: neither the refusal nor the takeover below may rewrite
  // it.
  const std::string before = test::ReadFileText(dir / TRunJournal::kFileName);

  // The same journal under a settings string with "1" appended: refused, with an error naming the
  // file and the mismatch.
  auto other = TRunJournal::Open(dir.path(), std::string(kSignature) + "1", false, error, &notice);
  EXPECT_FALSE(other);
  EXPECT_NE(error.find(TRunJournal::kFileName), std::string::npos) << error;
  EXPECT_NE(error.find("other settings"), std::string::npos) << error;

  auto same = TRunJournal::Open(dir.path(), kSignature, false, error, &notice);
  ASSERT_TRUE(same) << error;
  EXPECT_TRUE(same->Resumed());
  // Under the original settings the run resumes, and Finished answers true for the pair noted
  // before the stop.
  EXPECT_TRUE(same->Finished("a.tif", photo.string()));
  EXPECT_EQ(notice, "");
  EXPECT_TRUE(SetAside(dir.path()).empty());
  EXPECT_EQ(test::ReadFileText(dir / TRunJournal::kFileName), before);
}

// Runs `body` as nobody in a child process (root reads every file); its exit status is the result.
int AsNobody(const std::function<int()>& body) {
  // The child drops root only when it has it, so a run as an ordinary user tests the same denial
  // as that user. Exit code 100 means a drop failed. _exit skips the child's exit handlers and
  // test teardown. The parent gets -1 if the child did not exit normally.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RunJournal, AJournalThatCannotBeReadIsAnErrorWithTheSystemsReason) {
  test::TempDir dir;
  // A directory under the journal's name: Open must fail with the system's "Is a directory" text
  // and the file name, and move nothing aside.
  fs::create_directory(dir / TRunJournal::kFileName);
  std::string error, notice;
  EXPECT_FALSE(TRunJournal::Open(dir.path(), kSignature, false, error, &notice));
  EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
  EXPECT_NE(error.find(TRunJournal::kFileName), std::string::npos) << error;
  EXPECT_TRUE(SetAside(dir.path()).empty());
  // Removed so the same name can hold the write-only file below.
  fs::remove(dir / TRunJournal::kFileName);

  // Write-only for everybody: a run could append to it, but its notes cannot be read.
  const fs::path path = dir / TRunJournal::kFileName;
  const std::string content = std::string("quorvane-journal 1\n") + kSignature + "\n1 2 5 a.tif\n";
  test::WriteFileBytes(path, Bytes(content));
  // The folder is opened to everybody so the unprivileged child can reach the file; the file then
  // keeps only write bits, so opening it for reading is denied.
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
  const int rc = AsNobody([&] {
    std::string e;
    // Exit 1 if Open wrongly succeeded, 2 if the error lacks the reason or the path, 0 if both
    // appear.
    if (TRunJournal::Open(dir.path(), kSignature, false, e)) return 1;
    return e.find("Permission denied") != std::string::npos && e.find(path.string()) != std::string::npos ? 0 : 2;
  });
  EXPECT_EQ(rc, 0);
  // Read permission is given back to the owner so the test itself can compare the content.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(test::ReadFileText(path), content) << "left as it was";
}

}  // namespace
}  // namespace qv

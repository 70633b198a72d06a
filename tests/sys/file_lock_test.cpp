// Folder locks that cover the ancestors: nested runs exclude each other, side-by-side runs do not.
// flock locks belong to an open file description, so two locks taken in this one process conflict
// exactly as two processes' would.
#include "sys/file_lock.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "tests/support/test_support.h"

namespace qv::sys {
namespace {

namespace fs = std::filesystem;
using Mode = FolderLock::Mode;

class TreeLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "w" / "sub" / "deeper");
    fs::create_directories(dir / "w" / "other");
  }
  test::TempDir dir;
};

TEST_F(TreeLocks, NestedRunsAreRefusedInEitherOrderAndSideBySideRunsAreNot) {
  const fs::path w = dir / "w", sub = dir / "w" / "sub", deeper = dir / "w" / "sub" / "deeper",
                 other = dir / "w" / "other";
  fs::create_directory_symlink(w, dir / "link");
  struct Case {
    const char* name;
    fs::path first;
    Mode firstMode;
    fs::path second;
    Mode secondMode;
    bool secondBusy;
  } cases[] = {
      {"in place on W, then in place on W/sub", w, Mode::Exclusive, sub, Mode::Exclusive, true},
      {"in place on W, then into W/sub/deeper", w, Mode::Exclusive, deeper, Mode::Shared, true},
      {"in place on W/sub, then in place on W", sub, Mode::Exclusive, w, Mode::Exclusive, true},
      {"into W/sub/deeper, then in place on W", deeper, Mode::Shared, w, Mode::Exclusive, true},
      {"in place on W, then the same folder through a link", w, Mode::Exclusive, dir / "link", Mode::Exclusive, true},
      {"through a link, then in place on W", dir / "link" / "sub", Mode::Shared, w, Mode::Exclusive, true},
      {"in place on W, then W spelt with ..", w, Mode::Exclusive, sub / "..", Mode::Shared, true},
      {"two runs into one target", w, Mode::Shared, w, Mode::Shared, false},
      {"into W, then into W/sub", w, Mode::Shared, sub, Mode::Shared, false},
      {"sibling folders, both in place", sub, Mode::Exclusive, other, Mode::Exclusive, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TreeLock first = TreeLock::TryTake(c.first, c.firstMode);
    ASSERT_TRUE(first.Held()) << first.Error();
    const TreeLock second = TreeLock::TryTake(c.second, c.secondMode);
    EXPECT_EQ(second.Held(), !c.secondBusy);
    EXPECT_EQ(second.Busy(), c.secondBusy);
    EXPECT_EQ(second.Error(), "");
  }
}

TEST_F(TreeLocks, AllLocksGoWithTheHolderAndARefusedTakeKeepsNone) {
  const fs::path w = dir / "w", sub = dir / "w" / "sub";
  {
    const TreeLock run = TreeLock::TryTake(w, Mode::Exclusive);
    ASSERT_TRUE(run.Held());
    // Refused at W after sub itself was locked: sub must be free again at once.
    const TreeLock refused = TreeLock::TryTake(sub, Mode::Exclusive);
    ASSERT_TRUE(refused.Busy());
    EXPECT_EQ(refused.Folder(), fs::canonical(w));
    EXPECT_TRUE(FolderLock::TryTake(sub, Mode::Exclusive).Held());
  }
  // The holder is gone: W and everything above it are free for an in-place run.
  const TreeLock nested = TreeLock::TryTake(sub, Mode::Exclusive);
  ASSERT_TRUE(nested.Held());
  EXPECT_EQ(nested.Folder(), fs::canonical(sub));
  EXPECT_TRUE(FolderLock::TryTake(dir.path(), Mode::Shared).Held());
  EXPECT_TRUE(FolderLock::TryTake(dir.path(), Mode::Exclusive).Busy()) << "an ancestor of the run is held shared";
}

TEST_F(TreeLocks, AFolderThatCannotBeResolvedIsAnErrorNotABusyFolder) {
  const TreeLock lock = TreeLock::TryTake(dir / "missing", Mode::Exclusive);
  EXPECT_FALSE(lock.Held());
  EXPECT_FALSE(lock.Busy());
  EXPECT_NE(lock.Error().find((dir / "missing").string()), std::string::npos) << lock.Error();
  EXPECT_NE(lock.Error().find("No such file"), std::string::npos) << lock.Error();
}

// Runs `body` as nobody in a child process (root opens every folder, so permission cases need
// another user); its exit status is the result.
int AsNobody(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(TreeLocks, AnUnreadableAncestorIsPassedOverButAnUnreadableFolderIsAnError) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the take as another user";
  // dir/private lets others pass through but not read it; dir/private/shared is everybody's.
  const fs::path priv = dir / "private", shared = dir / "private" / "shared", closed = dir / "closed";
  fs::create_directories(shared);
  fs::create_directories(closed);
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(shared, fs::perms::all);
  fs::permissions(priv, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // Writable and enterable but not readable: a run could write there, yet cannot lock it.
  fs::permissions(closed, fs::perms::owner_all | fs::perms::others_write | fs::perms::others_exec |
                              fs::perms::group_write | fs::perms::group_exec);

  const TreeLock other = TreeLock::TryTake(shared, Mode::Shared);  // a neighbour's run, as the owner
  ASSERT_TRUE(other.Held());
  enum { kHeld = 0, kBusy = 1, kDenied = 2, kOther = 3 };
  auto take = [](const fs::path& folder, Mode mode) {
    return [=] {
      const TreeLock lock = TreeLock::TryTake(folder, mode);
      if (lock.Held()) return int(kHeld);
      if (lock.Busy()) return int(kBusy);
      return lock.Error().find("Permission denied") != std::string::npos ? int(kDenied) : int(kOther);
    };
  };
  EXPECT_EQ(AsNobody(take(shared, Mode::Shared)), kHeld) << "the private ancestor is passed over";
  EXPECT_EQ(AsNobody(take(shared, Mode::Exclusive)), kBusy) << "the folder itself is still locked";
  EXPECT_EQ(AsNobody(take(closed, Mode::Exclusive)), kDenied);
}

}  // namespace
}  // namespace qv::sys

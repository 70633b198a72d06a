#pragma once
// The journal of a run that converts a folder in place. A photo converted in place cannot be told
// from an untouched one by looking at it, so a run that was stopped (killed, interrupted, the machine
// went down) would reduce its finished photos a second time when started again. The journal notes,
// before each new file takes its name, which entry (its source) is about to be written as which file
// (device and inode); an entry whose target still leads to that file was finished. Entries are told
// apart by their source, since several sources can share one target (a.tif and a.jpg → a.jpg). The journal lives in the target folder
// while the run goes on and is removed when it completes.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qv {

class TRunJournal {
 public:
  static constexpr const char* kFileName = ".quorvane-journal";

  // Opens the journal of `folder` for a run whose settings read `signature`. A journal left by an
  // earlier run with the same signature is taken over (its finished photos are known); one left
  // with another signature is refused: `error` says so and nothing is returned. A journal that
  // cannot be read is refused too, with the system's reason. `sync` flushes every note to the disk
  // before the photo it names is replaced.
  //
  // A journal whose header was never written whole (empty, cut short, or not a journal at all) can
  // hold no note, so no photo of it is known to be finished: it is renamed aside as
  // "<kFileName>.damaged-<unix time>" (never over an existing file), the run starts afresh, and
  // `notice`, when given, names both files so that the user learns of it.
  static std::unique_ptr<TRunJournal> Open(const std::filesystem::path& folder, const std::string& signature, bool sync,
                                         std::string& error, std::string* notice = nullptr);

  TRunJournal(const TRunJournal&) = delete;
  TRunJournal& operator=(const TRunJournal&) = delete;
  ~TRunJournal();

  // True when the entry of `source` was finished by an earlier, stopped run with the same settings:
  // its `target` is still the file that run wrote.
  bool Finished(const std::string& source, const std::string& target) const;
  // True when `path` is a file an earlier, stopped run wrote (the output of one of its entries). Such a
  // file was not there when that run listed its photos, so it is no photo of the run.
  bool WrittenEarlier(const std::string& path) const;
  // Notes that the file open as `fd` is about to become the output of the entry of `source`.
  // Thread-safe. Throws when the note cannot be written (the photo must then not be replaced).
  void NoteReplacing(int fd, const std::string& source);
  // The run completed: the journal is removed.
  void Complete();
  bool Resumed() const { return !finished_.empty(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  TRunJournal() = default;
  struct FileId {
    uint64_t dev;
    uint64_t ino;
  };
  std::filesystem::path path_;
  int fd_ = -1;
  bool sync_ = true;
  std::map<std::string, FileId> finished_;
  std::mutex mutex_;
};

}  // namespace qv

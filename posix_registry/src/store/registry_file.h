#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <string>

#include "fs/file_system.h"
#include "fs/lock_file.h"
#include "image/image.h"
#include "posix_registry.h"
#include "store/settings.h"

namespace posix_registry {

// A time before any: a copy read then is proven by nothing.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();

// HKEY_LOCAL_MACHINE kept in one file, REGEDIT4 text or a Windows hive. A
// change locks "<file>.lock", works from the file as it is under the lock,
// replaces the file through "<file>.tmp" and then counts itself in the lock
// file, so a reader, another process or a crash sees the old file or the new
// one and no change is lost. Readers take no lock.
//
// The registry last read or written stays in memory, in one of these states
// (registry_file.cpp makes changes, cached_copy.cpp keeps the copy):
//
// - none: cache_ is null, and the next read loads the file.
// - proven: cache_ holds the file as it was at cachedVersion_, and the
//   file's times vouch that no edit since can hide behind them
//   (cacheProven_): on a file system that keeps times to the second, an edit
//   within the same second keeps them all. It is trusted while the lock
//   file's count and identity (cachedCount_) and the file's identity
//   (device, inode, size, times) are as they were.
// - unproven: cache_ was read or written less than the times can tell
//   apart. Before it is trusted again, the file's bytes are compared with it:
//   with the digest of what this process wrote, where it wrote them all
//   (writtenKnown_), or by the image itself; otherwise the file is read
//   again.
// - confirming: during a change, that comparison runs on a thread of its own
//   (confirming_, reading confirmingFd_) while the change writes; the change
//   takes effect only once Confirmed() says the file matched, and is made
//   again from the file otherwise.
// - holding: once confirmed, the file compared stays open (replacedFd_)
//   until the change's rename is done, and is let go of on a thread of its
//   own: the last hold on a file replaced frees its pages, which costs about
//   as much as writing it.
//
// Forget() drops the copy, whatever the state; a comparison still running
// is waited for by Confirmed().
class RegistryFile {
 public:
  // Changes the registry; sets *changed when the file must be rewritten.
  // Returns ERROR_SUCCESS, or an error having changed nothing. It may be
  // called again, on the registry as another process left it.
  using Change = std::function<LONG(RegistryImage& registry, bool* changed)>;

  RegistryFile(Settings settings, FileSystem& files);
  ~RegistryFile() {
    Confirmed();
    ReleaseReplaced();
  }
  RegistryFile(const RegistryFile&) = delete;
  RegistryFile& operator=(const RegistryFile&) = delete;

  // The registry as the file holds it now. A missing file is an empty
  // registry. An unreadable or malformed one is named on standard error and
  // gives ERROR_ACCESS_DENIED or ERROR_REGISTRY_CORRUPT.
  LONG Read(const RegistryImage** image);

  // ERROR_ACCESS_DENIED unless this process may replace the file.
  LONG CheckWriteAccess() {
    std::string target;
    return CheckWriteAccess(&target);
  }

  // CheckWriteAccess, and whether the registry read allows changes at all:
  // what a change would answer before it makes anything beside the file.
  LONG CheckMayChange() {
    std::string target;
    return CheckMayChange(&target);
  }

  // Whether the lock file is there: until a change has made it, a call that
  // changes nothing must look without it, so as to create nothing.
  bool HasLockFile();

  // Applies change to the current registry and makes it durable: lock,
  // refresh, change, commit, count. On any error the file is exactly as it
  // was.
  LONG Apply(const Change& change);

 private:
  enum class Outcome { kDone, kRetry };
  LONG ApplyOnce(const Change& change, Outcome* outcome);
  // Each with where the path leads.
  LONG CheckWriteAccess(std::string* target);
  LONG CheckMayChange(std::string* target);
  // With alongside, a copy that only the bytes this process wrote can
  // vouch for is trusted while they are compared on a thread of their own:
  // the change made from it waits for Confirmed before it takes effect.
  LONG Refresh(const std::string& target, const ChangeCount& count, bool alongside = false);
  bool ConfirmAlongside(int fd, const FileStatus& version);
  // Whether the copy compared alongside, if any, matched the file; when it
  // did not, the copy is dropped.
  bool Confirmed();
  // Lets go of the file a confirmed copy came from, on a thread of its own:
  // held until then, it is freed there rather than by the rename over it.
  void ReleaseReplaced();
  LONG Commit(const std::string& target, LockFile& lock, Outcome* outcome);
  bool CacheIsCurrent(const std::string& target, const ChangeCount& count,
                      const FileStatus& now) const;
  void Remember(const std::string& target, const ChangeCount& count, const FileStatus& version,
                std::int64_t readSince);
  // LoadRegistryImage, with a file too large for memory refused.
  LONG LoadWithinMemory(const std::string& target, int fd, const FileStatus& version,
                        std::unique_ptr<RegistryImage>* image) const;
  bool FileHoldsCache(const std::string& target, int fd, const FileStatus& version) const;
  // A setting not taken is said once, where it is first used, not at
  // every change that waits or every hive read.
  static void SayOnce(const std::string& fault, bool* said);
  void Forget() {
    cache_.reset();
    writtenKnown_ = false;
  }

  const Settings settings_;
  const std::string& path_;  // as named, for messages
  bool lockTimeoutFaultSaid_ = false;
  bool hiveViewFaultSaid_ = false;
  FileSystem& files_;

  std::unique_ptr<RegistryImage> cache_;
  std::string cachedTarget_;  // where the file was when it was read
  FileStatus cachedVersion_;
  ChangeCount cachedCount_;
  bool cacheProven_ = false;  // the file's times vouch for it
  // The bytes this process last wrote, where it wrote them all itself.
  bool writtenKnown_ = false;
  std::uint64_t writtenSize_ = 0;
  std::uint64_t writtenDigest_ = 0;
  // The comparison running alongside, and the file it reads.
  std::future<bool> confirming_;
  int confirmingFd_ = -1;
  int replacedFd_ = -1;  // the file it confirmed
};


}  // namespace posix_registry

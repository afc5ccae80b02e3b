#include "store/registry_file.h"

#include <cassert>
#include <cerrno>
#include <utility>

#include "fs/file_location.h"
#include "fs/file_replacement.h"
#include "text/regedit_format.h"
#include "util/fault.h"

namespace posix_registry {

namespace {

// A change redone this many times because others kept changing the file
// under it gives up.
constexpr int kMaxAttempts = 10;

}  // namespace

RegistryFile::RegistryFile(Settings settings, FileSystem& files)
    : settings_(std::move(settings)), path_(settings_.registryFile), files_(files) {}

void RegistryFile::SayOnce(const std::string& fault, bool* said) {
  if (fault.empty() || *said) return;
  ReportFault("", fault);
  *said = true;
}

LONG RegistryFile::Read(const RegistryImage** image) {
  std::string target;
  LONG result = ResolveFilePath(files_, path_, &target);
  if (result != ERROR_SUCCESS) return result;
  // The count first: a change counts itself only once its file is in place,
  // so the file read after it is never older than the count says.
  result = Refresh(target, LockFile::Read(files_, target + ".lock"));
  if (result != ERROR_SUCCESS) return result;
  *image = cache_.get();
  return ERROR_SUCCESS;
}

LONG RegistryFile::CheckWriteAccess(std::string* target) {
  const LONG result = ResolveFilePath(files_, path_, target);
  return result != ERROR_SUCCESS ? result : CheckMayReplace(files_, *target);
}

LONG RegistryFile::CheckMayChange(std::string* target) {
  const LONG result = CheckWriteAccess(target);
  if (result != ERROR_SUCCESS) return result;
  // A storage that refuses every change (a hive of a hibernated Windows,
  // say) refuses before anything is made beside it, the lock file included:
  // the copy read already is asked, and a change asks again once it has
  // refreshed it under the lock.
  if (cache_ != nullptr && *target == cachedTarget_) return cache_->CheckChangesAllowed();
  return ERROR_SUCCESS;
}

bool RegistryFile::HasLockFile() {
  std::string target;
  FileStatus lock;
  return ResolveFilePath(files_, path_, &target) == ERROR_SUCCESS &&
         files_.LinkStatus(target + ".lock", &lock) == 0 && lock.exists;
}

LONG RegistryFile::Apply(const Change& change) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    Outcome outcome = Outcome::kDone;
    const LONG result = ApplyOnce(change, &outcome);
    ReleaseReplaced();
    if (outcome == Outcome::kDone) return result;
  }
  ReportFault(path_, "changed by others at every attempt; the change is not made");
  return ERROR_REGISTRY_IO_FAILED;
}

LONG RegistryFile::ApplyOnce(const Change& change, Outcome* outcome) {
  std::string target;
  LONG result = CheckMayChange(&target);
  if (result != ERROR_SUCCESS) return result;
  FileStatus registry;
  if (const int error = files_.LinkStatus(target, &registry)) {
    return ReportFault(path_, "cannot read", error);
  }
  if (const int error = files_.MakeDirectories(DirectoryOf(target))) {
    return ReportFault(DirectoryOf(target), "cannot create the folder", error);
  }

  LockFile lock(files_, target + ".lock");
  SayOnce(settings_.lockTimeoutFault, &lockTimeoutFaultSaid_);
  result = lock.Take(registry, settings_.lockTimeoutSeconds);
  if (result != ERROR_SUCCESS) return result;
  // A link made or changed while this process waited leads elsewhere now.
  std::string locked;
  result = ResolveFilePath(files_, path_, &locked);
  if (result != ERROR_SUCCESS) return result;
  if (locked != target) {
    *outcome = Outcome::kRetry;
    return ERROR_REGISTRY_IO_FAILED;
  }

  // A copy compared alongside is confirmed before anything done with it
  // counts: a change to write, an answer that nothing changes, or an error.
  result = Refresh(target, lock.count(), true);
  if (result != ERROR_SUCCESS) return result;
  bool changed = false;
  result = cache_->CheckChangesAllowed();
  if (result == ERROR_SUCCESS) {
    result = change(*cache_, &changed);
    if (result != ERROR_SUCCESS) Forget();  // it may have stopped half-way
  }
  if (result == ERROR_SUCCESS && changed) return Commit(target, lock, outcome);
  if (Confirmed()) return result;
  *outcome = Outcome::kRetry;
  return ERROR_REGISTRY_IO_FAILED;
}

LONG RegistryFile::Commit(const std::string& target, LockFile& lock, Outcome* outcome) {
  assert(cache_ != nullptr);  // the copy the change was made on
  // A file reading would refuse is never put in place; known before any of
  // it is written.
  if (cache_->WouldExceedSizeLimit()) {
    if (!Confirmed()) {
      *outcome = Outcome::kRetry;  // made from a copy the file did not hold
      return ERROR_REGISTRY_IO_FAILED;
    }
    Forget();  // it holds the change
    ReportFault(path_, "the change would make it " + TooLargeFault() + "; the change is not made");
    return ERROR_REGISTRY_IO_FAILED;
  }
  std::int64_t writtenSince = kNever;
  if (files_.Now(&writtenSince) != 0) writtenSince = kNever;
  FileReplacement replacement(files_, target);
  int error = replacement.Hold(cachedVersion_);
  if (error == 0) error = cache_->WriteTo(replacement);
  if (error == 0) error = replacement.Flush();
  // A change made from a copy the file turns out not to hold is made again.
  if (!Confirmed() && error == 0) {
    replacement.Rollback();
    *outcome = Outcome::kRetry;
    return ERROR_REGISTRY_IO_FAILED;
  }
  // A lock file removed or replaced while held lets another writer in: the
  // change is made again unless the lock, the file it was made from (where
  // its times can tell) and the temporary file are all still as they were.
  FileStatus current;
  if (error == 0 && (error = files_.LinkStatus(target, &current)) != 0) {
    ReportFault(path_, "cannot read", error);
  }
  if (error == 0 && (!current.SameVersion(cachedVersion_) || !lock.StillHeld() ||
                     !replacement.StillHeld())) {
    replacement.Rollback();
    Forget();
    *outcome = Outcome::kRetry;
    return ERROR_REGISTRY_IO_FAILED;
  }
  if (error == 0) error = replacement.Commit();
  if (error != 0) {
    Forget();  // it holds a change the file does not
    return ErrorCodeFor(error);
  }
  // The change is made. Should counting it fail, other processes still see
  // a new file; this one trusts its copy no more.
  const ChangeCount count = lock.CountChange();
  FileStatus version;
  if (files_.LinkStatus(target, &version) != 0) {
    Forget();
    return ERROR_SUCCESS;
  }
  Remember(target, count, version, writtenSince);
  writtenKnown_ = replacement.written().size() == static_cast<std::uint64_t>(version.size);
  writtenSize_ = replacement.written().size();
  writtenDigest_ = replacement.written().value();
  return ERROR_SUCCESS;
}

}  // namespace posix_registry

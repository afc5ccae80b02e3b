#include "registry_file.h"

#include "fault_report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace posix_registry {

namespace {

constexpr char kDefaultPath[] = "/var/lib/winreg/HKEY_LOCAL_MACHINE.reg";
constexpr int kMaxLinkHops = 40;

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows symbolic links, even a dangling one, so that the file they lead
// to is replaced and the links stay.
std::string FollowLinks(const std::string& path, FileSystem& files) {
  std::string current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::string target;
    if (files.ReadLink(current, &target) != 0) break;
    current = (!target.empty() && target.front() == '/') ? target : DirectoryOf(current) + "/" + target;
  }
  return current;
}

LONG ErrorCodeFor(int error) {
  return (error == EACCES || error == EPERM || error == EROFS) ? ERROR_ACCESS_DENIED
                                                               : ERROR_REGISTRY_IO_FAILED;
}

class LockGuard {
 public:
  explicit LockGuard(FileSystem& files) : files_(files) {}
  ~LockGuard() {
    if (fd_ != -1) files_.Unlock(fd_);
  }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  int Lock(const std::string& path) { return files_.LockExclusive(path, &fd_); }
  int fd() const { return fd_; }

 private:
  FileSystem& files_;
  int fd_ = -1;
};

}  // namespace

std::string RegistryFilePath() {
  const char* named = std::getenv("WINREG_HKLM");
  return (named != nullptr && named[0] != '\0') ? named : kDefaultPath;
}

RegistryFile::RegistryFile(std::string path, FileSystem& files)
    : path_(std::move(path)),
      target_(FollowLinks(path_, files)),
      directory_(DirectoryOf(target_)),
      lockPath_(target_ + ".lock"),
      files_(files) {}

bool RegistryFile::CacheIsCurrent(std::optional<std::uint64_t> counter,
                                  const FileStatus& now) const {
  return cache_ != nullptr && counter.has_value() && counter == cachedCounter_ &&
         now.SameVersion(cachedVersion_);
}

LONG RegistryFile::Reload(std::optional<std::uint64_t> counter) {
  cache_.reset();
  int fd = -1;
  FileStatus version;
  const int error = files_.OpenForReading(target_, &fd, &version);
  std::unique_ptr<RegistryImage> image;
  if (error == ENOENT || error == ENOTDIR) {
    image = EmptyRegistryImage();
  } else if (error != 0) {
    ReportFault("registry: " + path_ + ": cannot read: " + std::strerror(error));
    return ERROR_ACCESS_DENIED;
  } else {
    const LONG result = LoadRegistryImage(files_, fd, version, path_, &image);
    files_.Close(fd);
    if (result != ERROR_SUCCESS) return result;
  }
  cache_ = std::move(image);
  cachedVersion_ = version;
  cachedCounter_ = counter;
  return ERROR_SUCCESS;
}

LONG RegistryFile::Read(const RegistryImage** image) {
  // The count first: a change bumps it only once its file is in place, so
  // the file read after it is never older than the count says.
  std::uint64_t counter = 0;
  std::optional<std::uint64_t> known;
  if (files_.ReadCounter(lockPath_, &counter) == 0) known = counter;
  FileStatus now;
  if (files_.Status(target_, &now) != 0 || !CacheIsCurrent(known, now)) {
    const LONG result = Reload(known);
    if (result != ERROR_SUCCESS) return result;
  }
  *image = cache_.get();
  return ERROR_SUCCESS;
}

LONG RegistryFile::CheckWriteAccess() const {
  FileStatus status;
  int error = files_.Status(target_, &status);
  if (error == 0 && status.exists) error = files_.CheckWritable(target_);
  if (error == 0) {
    FileStatus lock;
    error = files_.Status(lockPath_, &lock);
    if (error == 0 && lock.exists) error = files_.CheckWritable(lockPath_);
  }
  if (error != 0) return ErrorCodeFor(error);
  // A folder still to be made needs write access to the nearest one there is.
  std::string folder = directory_;
  for (;;) {
    error = files_.CheckWritable(folder);
    if ((error != ENOENT && error != ENOTDIR) || folder == "/" || folder == ".") break;
    folder = DirectoryOf(folder);
  }
  return error == 0 ? ERROR_SUCCESS : ErrorCodeFor(error);
}

LONG RegistryFile::Apply(const Change& change) {
  LONG result = CheckWriteAccess();
  if (result != ERROR_SUCCESS) return result;
  if (const int error = files_.MakeDirectories(directory_)) return ErrorCodeFor(error);
  LockGuard lock(files_);
  if (const int error = lock.Lock(lockPath_)) return ErrorCodeFor(error);

  std::uint64_t counter = 0;
  if (const int error = files_.ReadCounter(lockPath_, &counter)) return ErrorCodeFor(error);
  FileStatus now;
  if (const int error = files_.Status(target_, &now)) return ErrorCodeFor(error);
  if (!CacheIsCurrent(counter, now)) {
    result = Reload(counter);
    if (result != ERROR_SUCCESS) return result;
  }
  result = cache_->CheckWritable();
  if (result != ERROR_SUCCESS) return result;
  bool changed = false;
  result = change(*cache_, &changed);
  if (result != ERROR_SUCCESS || !changed) return result;

  result = Replace(*cache_);
  if (result != ERROR_SUCCESS) {
    cache_.reset();  // it holds a change the file does not
    return result;
  }
  // The change is made. Should counting it fail, other processes still see
  // a new file; this one trusts its copy no more.
  if (files_.WriteCounter(lock.fd(), counter + 1) != 0 ||
      files_.Status(target_, &cachedVersion_) != 0) {
    cache_.reset();
  }
  cachedCounter_ = counter + 1;
  return ERROR_SUCCESS;
}

LONG RegistryFile::Replace(RegistryImage& image) const {
  FileStatus old;
  if (const int error = files_.Status(target_, &old)) return ErrorCodeFor(error);
  FileReplacement replacement(files_, target_);
  int error = replacement.Hold(old);
  if (error == 0) error = image.WriteTo(replacement);
  if (error == 0) error = replacement.Commit();
  return error == 0 ? ERROR_SUCCESS : ErrorCodeFor(error);
}

}  // namespace posix_registry

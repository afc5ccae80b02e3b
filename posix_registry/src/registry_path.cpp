#include "registry_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fault_report.h"

namespace posix_registry {

namespace {

// As many as the kernel follows in one path.
constexpr int kMaxLinkHops = 40;

bool IsSharedFolder(const FileStatus& folder) {
  return (folder.mode & S_ISVTX) != 0 && (folder.mode & S_IWOTH) != 0;
}

LONG Refuse(const std::string& shown, const std::string& why) {
  ReportFault("registry: " + shown + ": " + why);
  return ERROR_ACCESS_DENIED;
}

// May the link at path, described by link, be followed?
LONG CheckLinkMayBeFollowed(FileSystem& files, const std::string& path, const FileStatus& link) {
  FileStatus folder;
  if (const int error = files.Status(DirectoryOf(path), &folder)) {
    return Refuse(path, std::string("cannot read: ") + std::strerror(error));
  }
  if (!IsSharedFolder(folder) || link.owner == folder.owner || link.owner == geteuid()) {
    return ERROR_SUCCESS;
  }
  return Refuse(path, "a symbolic link in a shared folder that belongs to neither the folder's "
                      "owner nor this user: not followed");
}

// Whether path can only ever name a folder, whether or not one is there yet.
bool NamesAFolder(const std::string& path) {
  const std::string last = path.substr(path.rfind('/') + 1);
  return last.empty() || last == "." || last == "..";
}

// The kernel follows a link among the folders on the way to path itself;
// the same rule holds for it.
LONG CheckFoldersOnTheWay(FileSystem& files, const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (path[slash - 1] == '/') continue;
    const std::string folder = path.substr(0, slash);
    FileStatus status;
    if (files.LinkStatus(folder, &status) != 0 || !status.IsLink()) continue;
    const LONG result = CheckLinkMayBeFollowed(files, folder, status);
    if (result != ERROR_SUCCESS) return result;
  }
  return ERROR_SUCCESS;
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

LONG ResolveRegistryPath(FileSystem& files, const std::string& path, std::string* target) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    if (NamesAFolder(current)) return Refuse(path, "cannot read: Is a directory");
    const LONG folders = CheckFoldersOnTheWay(files, current);
    if (folders != ERROR_SUCCESS) return folders;
    FileStatus status;
    const int error = files.LinkStatus(current, &status);
    if (error == ENOTDIR || (error == 0 && !status.exists)) {
      *target = current;  // a registry still to be made
      return ERROR_SUCCESS;
    }
    if (error != 0) return Refuse(path, std::string("cannot read: ") + std::strerror(error));
    if (status.IsRegular()) {
      *target = current;
      return ERROR_SUCCESS;
    }
    if (!status.IsLink()) {
      return Refuse(path, S_ISDIR(status.type) ? "cannot read: Is a directory"
                                               : "cannot read: not a regular file");
    }
    const LONG result = CheckLinkMayBeFollowed(files, current, status);
    if (result != ERROR_SUCCESS) return result;
    std::string next;
    if (const int linkError = files.ReadLink(current, &next)) {
      return Refuse(path, std::string("cannot read: ") + std::strerror(linkError));
    }
    current = (!next.empty() && next.front() == '/') ? next : DirectoryOf(current) + "/" + next;
  }
  return Refuse(path, std::string("cannot read: ") + std::strerror(ELOOP));
}

LONG CheckRegistryWritable(FileSystem& files, const std::string& target) {
  FileStatus status;
  int error = files.Status(target, &status);
  if (error == 0 && status.exists) error = files.CheckWritable(target);
  std::string checked = target;
  // A folder still to be made needs write access to the nearest one there is.
  for (std::string folder = DirectoryOf(target); error == 0;) {
    checked = folder;
    error = files.CheckWritable(folder);
    if ((error != ENOENT && error != ENOTDIR) || folder == "/" || folder == ".") break;
    error = 0;
    folder = DirectoryOf(folder);
  }
  // Permissions that refuse are an answer; anything else, a file system
  // mounted read-only included, is a fault a person must hear of.
  if (error != 0 && error != EACCES && error != EPERM) {
    ReportFault("registry: " + checked + ": cannot change: " + std::strerror(error));
  }
  return error == 0 ? ERROR_SUCCESS : ErrorCodeFor(error);
}

LONG ErrorCodeFor(int error) {
  // A folder where a file must go is in the way, as any file not ours is.
  const bool refused = error == EACCES || error == EPERM || error == EROFS || error == EISDIR;
  return refused ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
}

}  // namespace posix_registry

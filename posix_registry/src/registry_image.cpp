#include "registry_image.h"

#include <cerrno>
#include <cstring>

#include "fault_report.h"
#include "registry_document.h"
#ifdef TRENLIST_HIVEX
#include "hive_image.h"
#endif

namespace posix_registry {

namespace {

constexpr std::string_view kHiveSignature = "regf";

// The whole file, as it is now (it may have grown since status was taken).
int ReadWhole(FileSystem& files, int fd, const FileStatus& status, std::string* bytes) {
  bytes->resize(static_cast<std::size_t>(status.size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes->size()) bytes->resize(bytes->size() * 2);
    const long count = files.ReadAt(fd, used, bytes->data() + used, bytes->size() - used);
    if (count < 0) return static_cast<int>(-count);
    if (count == 0) break;
    used += static_cast<std::size_t>(count);
  }
  bytes->resize(used);
  return 0;
}

}  // namespace

std::unique_ptr<RegistryImage> EmptyRegistryImage() { return std::make_unique<RegistryDocument>(); }

LONG LoadRegistryImage(FileSystem& files, int fd, const FileStatus& status,
                       const std::string& shownName, std::unique_ptr<RegistryImage>* image) {
  char signature[4] = {};
  const long count = files.ReadAt(fd, 0, signature, sizeof signature);
  if (count < 0) {
    ReportFault("registry: " + shownName + ": cannot read: " + std::strerror(static_cast<int>(-count)));
    return ERROR_ACCESS_DENIED;
  }
  if (std::string_view(signature, static_cast<std::size_t>(count)) == kHiveSignature) {
#ifdef TRENLIST_HIVEX
    return LoadHiveImage(files, fd, status, shownName, image);
#else
    ReportFault("registry: " + shownName + ": a Windows hive, and this build cannot read hives");
    return ERROR_REGISTRY_CORRUPT;
#endif
  }
  std::string text;
  if (const int error = ReadWhole(files, fd, status, &text)) {
    ReportFault("registry: " + shownName + ": cannot read: " + std::strerror(error));
    return ERROR_ACCESS_DENIED;
  }
  auto document = std::make_unique<RegistryDocument>();
  TextFault fault;
  if (!RegistryDocument::Read(text, document.get(), &fault)) {
    ReportFault("registry: " + shownName + ":" + std::to_string(fault.line) + ": " + fault.what);
    return ERROR_REGISTRY_CORRUPT;
  }
  *image = std::move(document);
  return ERROR_SUCCESS;
}

}  // namespace posix_registry

// HKEY_LOCAL_MACHINE\SOFTWARE in a Windows hive, through hivex. The hive
// stays open in memory while the file is unchanged; a change edits it there
// and hivex writes the whole hive into the replacement file.

#include "hive_image.h"

#include <hivex.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fault_report.h"
#include "hive_strings.h"
#include "hive_view.h"
#include "key_path.h"
#include "name_order.h"
#include "text_encoding.h"

namespace posix_registry {

namespace {

// hivex opens files by name; this names one already open, so that it reads
// exactly the file checked and writes into the replacement held.
#ifdef __linux__
constexpr char kOpenFileFolder[] = "/proc/self/fd/";
#else
constexpr char kOpenFileFolder[] = "/dev/fd/";
#endif

std::string NameOfOpenFile(int fd) { return kOpenFileFolder + std::to_string(fd); }

// The two sequence numbers of the base block: Windows bumps the first before
// it writes the hive and the second once it is done.
constexpr std::size_t kHeaderLength = 12;
constexpr std::size_t kPrimarySequenceAt = 4;
constexpr std::size_t kSecondarySequenceAt = 8;

// Windows' own limit for a value name, in characters.
constexpr std::size_t kMaxValueNameLength = 16383;
// The most data a value cell holds; the format keeps more in a list of
// blocks.
constexpr std::size_t kMaxValueBytesInOneCell = 16344;

std::uint32_t LittleEndian32(const unsigned char* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

bool IsAscii(std::string_view name) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// What this layer lets into the hive as a new key's name: hivex takes
// backslashes and any length, and keeps its index right only for ASCII.
bool IsStorableKeyName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxKeyNameLength && name.find('\\') == std::string_view::npos &&
         !HasLineBreak(name) && IsAscii(name);
}

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};

class HiveImage : public RegistryImage {
 public:
  HiveImage(hive_h* hive, bool dirty, std::string shownName)
      : hive_(hive), dirty_(dirty), shownName_(std::move(shownName)) {}
  ~HiveImage() override { hivex_close(hive_); }
  HiveImage(const HiveImage&) = delete;
  HiveImage& operator=(const HiveImage&) = delete;

  bool HasKey(const KeyPath& path) const override {
    return path.empty() || Find(path) != 0;
  }

  LONG QueryValue(const KeyPath& path, std::string_view name, Value* value) const override {
    if (path.empty()) return ERROR_FILE_NOT_FOUND;  // the hive holds none of the root's values
    const hive_node_h node = Find(path);
    if (node == 0) return ERROR_KEY_DELETED;
    bool failed = false;
    const hive_value_h found = FindValue(node, name, &failed);
    if (failed) return CorruptValue();
    if (found == 0) return ERROR_FILE_NOT_FOUND;
    return Read(found, value) ? ERROR_SUCCESS : CorruptValue();
  }

  LONG CheckWritable() const override {
    if (!dirty_) return ERROR_SUCCESS;
    ReportFault("registry: " + shownName_ +
                ": the hive was not closed cleanly (hibernation, fast start-up or a crash left changes in its "
                "logs); it is read but never changed: start Windows and shut it down fully first");
    return ERROR_ACCESS_DENIED;
  }

  LONG CreateKey(const KeyPath& path, bool* created) override;
  LONG SetValue(const KeyPath& path, std::string_view name, const Value& value, bool* changed) override;

  int WriteTo(FileReplacement& replacement) override {
    errno = 0;
    if (hivex_commit(hive_, NameOfOpenFile(replacement.fd()).c_str(), 0) == 0) return 0;
    return errno != 0 ? errno : EIO;
  }

 private:
  bool Map(const KeyPath& path, std::vector<std::string>* hivePath) const {
    return MapIntoHive(path, CurrentHiveView(), Child(hivex_root(hive_), kWow64KeyName) != 0, hivePath);
  }
  hive_node_h Find(const KeyPath& path) const {
    std::vector<std::string> names;
    if (!Map(path, &names)) return 0;
    hive_node_h node = hivex_root(hive_);
    for (std::size_t i = 0; i < names.size() && node != 0; ++i) node = Child(node, names[i]);
    return node;
  }
  // 0 when no child has that name, or when the lookup itself fails: that is
  // reported, and *failed set.
  hive_node_h Child(hive_node_h node, const std::string& name, bool* failed = nullptr) const {
    errno = 0;  // hivex leaves it alone when no child matches
    const hive_node_h child = hivex_node_get_child(hive_, node, name.c_str());
    if (child == 0 && errno != 0) {
      ReportFault("registry: " + shownName_ + ": a key that cannot be read: " + std::strerror(errno));
      if (failed != nullptr) *failed = true;
    }
    return child;
  }
  // 0 when the key has no value of that name; *failed set when the lookup
  // itself fails.
  hive_value_h FindValue(hive_node_h node, std::string_view name, bool* failed) const {
    errno = 0;  // as for keys
    const hive_value_h value = hivex_node_get_value(hive_, node, std::string(name).c_str());
    *failed = value == 0 && errno != 0;
    return value;
  }
  // The value's type and bytes, strings in UTF-8.
  bool Read(hive_value_h found, Value* value) const;
  LONG CorruptValue() const {
    ReportFault("registry: " + shownName_ + ": a value that cannot be read: " + std::strerror(errno));
    return ERROR_REGISTRY_CORRUPT;
  }

  hive_h* hive_;
  bool dirty_;
  std::string shownName_;
};

bool HiveImage::Read(hive_value_h found, Value* value) const {
  hive_type type{};
  std::size_t length = 0;
  errno = 0;
  const std::unique_ptr<char, FreeDeleter> bytes(hivex_value_value(hive_, found, &type, &length));
  if (bytes == nullptr) return false;
  // Any 32-bit type is stored; only some have a name in hive_type.
  std::uint32_t number = 0;
  static_assert(sizeof type == sizeof number, "hive_type holds a value's 32-bit type");
  std::memcpy(&number, &type, sizeof number);
  value->type = number;
  value->data.assign(bytes.get(), length);
  if (IsHiveStringType(number)) value->data = Utf16ToUtf8(value->data);
  return true;
}

LONG HiveImage::CreateKey(const KeyPath& path, bool* created) {
  *created = false;
  if (path.empty()) return ERROR_SUCCESS;
  std::vector<std::string> names;
  if (!Map(path, &names)) return ERROR_ACCESS_DENIED;  // only SOFTWARE is in the hive
  hive_node_h node = hivex_root(hive_);
  std::size_t depth = 0;
  bool failed = false;
  for (; depth < names.size(); ++depth) {
    const hive_node_h child = Child(node, names[depth], &failed);
    if (child == 0) break;
    node = child;
  }
  if (failed) return ERROR_REGISTRY_CORRUPT;
  // Every new name is checked before the hive is touched.
  for (std::size_t i = depth; i < names.size(); ++i) {
    if (!IsStorableKeyName(names[i])) return ERROR_INVALID_PARAMETER;
  }
  // That key makes a hive one of a 64-bit Windows, with another view: only
  // Windows may make it.
  if (depth == 0 && NamesEqual(names[0], kWow64KeyName)) {
    ReportFault("registry: " + shownName_ + ": " + kWow64KeyName +
                " is the 32-bit view of a 64-bit Windows: not created");
    return ERROR_ACCESS_DENIED;
  }
  for (; depth < names.size(); ++depth) {
    errno = 0;
    node = hivex_node_add_child(hive_, node, names[depth].c_str());
    if (node == 0) {
      ReportFault("registry: " + shownName_ + ": cannot add a key: " + std::strerror(errno));
      return ERROR_REGISTRY_CORRUPT;
    }
    *created = true;
  }
  return ERROR_SUCCESS;
}

LONG HiveImage::SetValue(const KeyPath& path, std::string_view name, const Value& value,
                         bool* changed) {
  *changed = false;
  std::vector<std::string> names;
  if (!Map(path, &names)) return ERROR_ACCESS_DENIED;  // only SOFTWARE is in the hive
  if (name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  const hive_node_h node = Find(path);
  if (node == 0) return ERROR_KEY_DELETED;

  std::string stored = IsHiveStringType(value.type) ? Utf8ToUtf16Le(value.data) : value.data;
  // Larger data goes in a list of blocks, which hivex does not write: in
  // one cell it would make a hive that Windows and other readers refuse.
  if (stored.size() > kMaxValueBytesInOneCell) {
    ReportFault("registry: " + shownName_ + ": a value of " + std::to_string(stored.size()) +
                " bytes, more than a hive written by this layer can hold (" +
                std::to_string(kMaxValueBytesInOneCell) + ")");
    return ERROR_INVALID_PARAMETER;
  }
  std::string spelling(name);
  bool failed = false;
  const hive_value_h existing = FindValue(node, name, &failed);
  if (failed) return CorruptValue();
  // hivex folds only ASCII letters, so it cannot tell whether a new name
  // outside ASCII is one already there in another letter case.
  if (existing == 0 && !IsAscii(name)) return ERROR_INVALID_PARAMETER;
  if (existing != 0) {
    // Set again, a value keeps the name it was first given.
    const std::unique_ptr<char, FreeDeleter> key(hivex_value_key(hive_, existing));
    if (key == nullptr) return CorruptValue();
    spelling = key.get();
    hive_type type{};
    std::size_t length = 0;
    const std::unique_ptr<char, FreeDeleter> bytes(hivex_value_value(hive_, existing, &type, &length));
    std::uint32_t number = 0;
    std::memcpy(&number, &type, sizeof number);
    if (bytes != nullptr && number == value.type && std::string_view(bytes.get(), length) == stored) {
      return ERROR_SUCCESS;
    }
  }
  hive_set_value set{};
  set.key = spelling.data();
  std::memcpy(&set.t, &value.type, sizeof set.t);
  set.len = stored.size();
  set.value = stored.data();
  errno = 0;
  if (hivex_node_set_value(hive_, node, &set, 0) != 0) {
    ReportFault("registry: " + shownName_ + ": cannot set a value: " + std::strerror(errno));
    return ERROR_REGISTRY_CORRUPT;
  }
  *changed = true;
  return ERROR_SUCCESS;
}

}  // namespace

LONG LoadHiveImage(FileSystem& files, int fd, const FileStatus& /*status*/,
                   const std::string& shownName, std::unique_ptr<RegistryImage>* image) {
  unsigned char header[kHeaderLength] = {};
  const long count = files.ReadAt(fd, 0, reinterpret_cast<char*>(header), sizeof header);
  if (count < 0) {
    ReportFault("registry: " + shownName + ": cannot read: " + std::strerror(static_cast<int>(-count)));
    return ERROR_ACCESS_DENIED;
  }
  if (count < static_cast<long>(sizeof header)) {
    ReportFault("registry: " + shownName + ": a hive cut short in its header");
    return ERROR_REGISTRY_CORRUPT;
  }
  const bool dirty = LittleEndian32(header + kPrimarySequenceAt) != LittleEndian32(header + kSecondarySequenceAt);

  errno = 0;
  hive_h* hive = hivex_open(NameOfOpenFile(fd).c_str(), HIVEX_OPEN_WRITE);
  if (hive == nullptr) {
    const int error = errno != 0 ? errno : EINVAL;
    if (error == EACCES || error == EPERM) {
      ReportFault("registry: " + shownName + ": cannot read: " + std::strerror(error));
      return ERROR_ACCESS_DENIED;
    }
    ReportFault("registry: " + shownName + ": a hive that cannot be read: " + std::strerror(error));
    return ERROR_REGISTRY_CORRUPT;
  }
  *image = std::make_unique<HiveImage>(hive, dirty, shownName);
  return ERROR_SUCCESS;
}

}  // namespace posix_registry

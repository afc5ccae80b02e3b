#include "text/text_document.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "text/document_writer.h"
#include "text/parts_reading.h"
#include "text/regedit_format.h"
#include "text/written_name.h"
#include "util/fault.h"
#include "util/unicode.h"

namespace posix_registry {

namespace {

constexpr std::size_t kCompareChunk = 256 * 1024;

// What the canonical text spends at most besides what the index and the
// edits tell: the header; a section line and the blank line after it,
// besides the path; a value line, besides its name and its bytes. And how
// many times longer than as read a value may become: a text with control
// characters turns into hex(1), three bytes and a little for each of its own.
constexpr std::uint64_t kHeaderBytes = 16;
constexpr std::uint64_t kSectionLineBytes = kRootName.size() + 4;
constexpr std::uint64_t kValueLineBytes = 64;
constexpr std::uint64_t kTextGrowth = 4;

// The edited keys below key, whose path is pathBytes long, each with its
// values, as written.
std::uint64_t EditsBound(const Key& key, std::uint64_t pathBytes) {
  std::uint64_t bound = 0;
  for (const auto& [name, value] : key.values) {
    bound += kValueLineBytes + 2 * name.size() + kTextGrowth * value.data.size();
  }
  for (const auto& [name, subkey] : key.subkeys) {
    const std::uint64_t path = pathBytes + 1 + name.size();
    bound += kSectionLineBytes + path + EditsBound(*subkey, path);
  }
  return bound;
}

}  // namespace

TextDocument::TextDocument() { index_.Finish(); }

bool TextDocument::Read(TextBuffer bytes, std::size_t size,
                            std::unique_ptr<TextDocument>* document, TextFault* fault) {
  const std::string_view text(bytes.get(), size);
  std::string decoded;
  if (text.substr(0, kUtf16ByteOrderMark.size()) == kUtf16ByteOrderMark) {
    const std::string_view utf16 = text.substr(kUtf16ByteOrderMark.size());
    // Refused before it is decoded, rather than once gigabytes are.
    if (Utf8SizeOfUtf16Le(utf16) > MaxTextSize()) {
      fault->line = 0;
      fault->what = TooLargeFault();
      return false;
    }
    decoded = Utf16LeToUtf8(utf16);
    bytes.reset();
  }
  std::unique_ptr<TextDocument> read(new TextDocument());
  read->bytesAreFile_ = bytes != nullptr;
  read->bytes_ = std::move(bytes);
  read->decoded_ = std::move(decoded);
  read->index_ = TextIndex(read->bytesAreFile_ ? std::string_view(read->bytes_.get(), size)
                                                   : std::string_view(read->decoded_));
  if (!ReadIndex(&read->index_, fault)) return false;
  *document = std::move(read);
  return true;
}

bool TextDocument::Read(std::string_view text, std::unique_ptr<TextDocument>* document,
                            TextFault* fault) {
  TextBuffer bytes = AllocateText(text.size());
  std::memcpy(bytes.get(), text.data(), text.size());
  return Read(std::move(bytes), text.size(), document, fault);
}

bool TextDocument::HasKey(const KeyPath& path) const {
  return edits_.Find(path) != nullptr || index_.HasKey(path);
}

LONG TextDocument::QueryValue(const KeyPath& path, std::string_view name, Value* value) const {
  if (!HasKey(path)) return ERROR_KEY_DELETED;
  if (const Key* edited = edits_.Find(path)) {
    const auto found = edited->values.find(name);
    if (found != edited->values.end()) {
      *value = found->second;
      return ERROR_SUCCESS;
    }
  }
  std::uint32_t spelling = 0, data = 0;
  if (!index_.FindValue(path, name, &spelling, &data)) return ERROR_FILE_NOT_FOUND;
  index_.ReadValue(data, value);
  return ERROR_SUCCESS;
}

LONG TextDocument::CreateKey(const KeyPath& path, bool* created) {
  *created = !HasKey(path);
  if (*created) {
    KeyPath spelled = path;
    index_.Spell(&spelled);
    edits_.FindOrCreate(spelled, nullptr);
    edited_ = true;
  }
  return ERROR_SUCCESS;
}

LONG TextDocument::SetValue(const KeyPath& path, std::string_view name, const Value& value,
                                bool* changed) {
  if (!HasKey(path)) return ERROR_KEY_DELETED;
  Value current;
  *changed = !(QueryValue(path, name, &current) == ERROR_SUCCESS && current == value);
  if (!*changed) return ERROR_SUCCESS;
  KeyPath spelled = path;
  index_.Spell(&spelled);
  Key& key = edits_.FindOrCreate(spelled, nullptr);
  const auto found = key.values.find(name);
  if (found != key.values.end()) {
    found->second = value;
  } else {
    std::uint32_t spelling = 0, data = 0;
    const bool inFile = index_.FindValue(path, name, &spelling, &data);
    key.values.emplace(inFile ? DecodeWrittenName(index_.WrittenName(spelling)) : std::string(name), value);
  }
  edited_ = true;
  return ERROR_SUCCESS;
}

int TextDocument::Write(const CanonicalWriter::Sink& sink) const {
  CanonicalWriter writer(sink);
  WriteDocument(index_, edits_, &writer);
  return writer.Finish();
}

// At least as many bytes as the canonical text, known from the index and
// the edits without writing: every key a section newly implies written with
// a path no longer than the section's, a section whose text is canonical
// copied as it is, every other value line grown at most fourfold.
std::uint64_t TextDocument::CanonicalSizeBound() const {
  const std::size_t count = index_.SectionCount();
  const std::vector<std::uint16_t>& shared = index_.SharedDepths();
  // The header, the root's own line, and the edits.
  std::uint64_t bound = kHeaderBytes + kSectionLineBytes + EditsBound(edits_, 0);
  std::uint64_t copied = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t depth = index_.Depth(i);
    const std::size_t above = i > 0 ? std::min<std::size_t>(shared[i - 1], depth) : 0;
    std::size_t keys = depth - above;
    if (index_.KnownCanonical(i)) {
      const std::size_t start = index_.LineStart(i);
      const std::size_t end = i + 1 < count ? index_.LineStart(i + 1) : index_.text().size();
      copied += end > start ? end - start : 0;
      keys -= keys > 0 ? 1 : 0;  // its own line is in its text
    } else {
      const auto [first, last] = index_.ValueRange(i);
      bound += kValueLineBytes * (last - first);
    }
    bound += keys * (kSectionLineBytes + index_.Path(i).size());
  }
  return bound + copied + kTextGrowth * (index_.text().size() - copied);
}

bool TextDocument::WouldExceedSizeLimit() {
  const std::uint64_t limit = MaxTextSize();
  if (CanonicalSizeBound() <= limit) return false;
  // Counted exactly, without writing, up to the first byte past the limit.
  std::uint64_t size = 0;
  return Write([&size, limit](std::string_view bytes) {
           size += bytes.size();
           return size > limit ? EFBIG : 0;
         }) == EFBIG;
}

int TextDocument::WriteTo(FileReplacement& replacement) {
  // Done once, for the first file written: keys' lines put in order here
  // are copied by this write and those after, not ordered by each of them.
  // A text decoded from UTF-16 is written anew and read back instead.
  if (!linesPutInOrder_ && bytesAreFile_ && index_.PutLinesInOrder(bytes_.get())) bytesAreFile_ = false;
  linesPutInOrder_ = true;
  // Never more than reading takes back, should the count above ever differ.
  const std::uint64_t limit = MaxTextSize();
  std::uint64_t size = 0;
  const int error = Write([&](std::string_view bytes) {
    if ((size += bytes.size()) > limit) {
      ReportFault(replacement.temporaryPath(), "cannot write", EFBIG);
      return EFBIG;
    }
    return replacement.Write(bytes);
  });
  if (error != 0 || !MostlyWrittenAnew()) return error;
  if (const int error = Adopt(replacement.files(), replacement.fd(), replacement.written().size())) {
    ReportFault(replacement.temporaryPath(), "cannot read back what was written", error);
    return error;
  }
  return 0;
}

// Whether the next write would write much of the text anew again: a file
// that was not canonical, whose keys' text is not known canonical yet.
bool TextDocument::MostlyWrittenAnew() const {
  std::size_t anew = 0;
  for (std::size_t i = 0; i < index_.SectionCount(); ++i) anew += index_.KnownCanonical(i) ? 0 : 1;
  return anew > index_.SectionCount() / 4;
}

// Becomes the registry of the text just written, canonical throughout, so
// that later writes copy it rather than write it anew. The text read from
// goes first, so that the two are never held at once; should the written
// text not read back, the write fails and this registry with it.
int TextDocument::Adopt(FileSystem& files, int fd, std::uint64_t size) {
  index_ = TextIndex();
  bytes_.reset();
  decoded_ = std::string();
  edits_ = Key();
  edited_ = false;
  TextBuffer bytes = AllocateText(size);
  for (std::uint64_t got = 0; got < size;) {
    const long count = files.ReadAt(fd, got, bytes.get() + got, size - got);
    if (count <= 0) return count < 0 ? static_cast<int>(-count) : EIO;
    got += static_cast<std::uint64_t>(count);
  }
  std::unique_ptr<TextDocument> read;
  TextFault fault;
  if (!Read(std::move(bytes), size, &read, &fault) || !read->bytesAreFile_) return EIO;
  bytes_ = std::move(read->bytes_);
  bytesAreFile_ = true;
  index_ = std::move(read->index_);
  return 0;
}

std::string TextDocument::Text() {
  std::string text;
  Write([&text](std::string_view bytes) {
    text.append(bytes);
    return 0;
  });
  return text;
}

bool TextDocument::MatchesFile(FileSystem& files, int fd) const {
  // Compares what this registry reads as or last wrote with the file, a
  // piece at a time.
  std::unique_ptr<char[]> chunk(new char[kCompareChunk]);
  std::uint64_t offset = 0;
  bool same = true;
  const auto compare = [&](std::string_view expected) {
    while (same && !expected.empty()) {
      const std::size_t want = std::min(expected.size(), kCompareChunk);
      std::size_t got = 0;
      while (got < want) {
        const long count = files.ReadAt(fd, offset + got, chunk.get() + got, want - got);
        if (count <= 0) break;
        got += static_cast<std::size_t>(count);
      }
      same = got == want && std::memcmp(chunk.get(), expected.data(), want) == 0;
      offset += want;
      expected.remove_prefix(want);
    }
    return 0;
  };
  if (!edited_) {
    if (!bytesAreFile_) return false;
    compare(index_.text());
  } else {
    Write(compare);
  }
  char extra = 0;
  return same && files.ReadAt(fd, offset, &extra, 1) == 0;
}

}  // namespace posix_registry

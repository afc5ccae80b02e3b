#include "registry_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "key_path.h"
#include "name_order.h"

namespace posix_registry {

namespace {

constexpr std::string_view kHeader = "REGEDIT4";
// What regedit exports today: Unicode names, texts and string-typed hex values.
constexpr std::string_view kExportHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Every byte is looked at by the step that reads it, NUL bytes included:
// the file is read in one pass.
class Reader {
 public:
  Reader(std::string_view text, ReaderSink& sink, TextFault* fault)
      : text_(text), sink_(sink), fault_(fault) {}

  bool Read(bool* exported) {
    if (text_.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) pos_ = kUtf8ByteOrderMark.size();
    if (!Header()) return false;
    *exported = exported_;
    sink_.Header(exported_);
    while (pos_ < text_.size()) {
      while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
      if (pos_ == text_.size()) break;
      bool ok = true;
      switch (text_[pos_]) {
        case '\n': NextLine(pos_); break;
        case '\r': ok = BlankLine(); break;
        case ';': ok = Comment(); break;
        case '[': ok = Section(); break;
        case '@':
        case '"': ok = ValueLine(); break;
        default: ok = Fail("neither a section nor a value");
      }
      if (!ok) return false;
    }
    return true;
  }

 private:
  bool Fail(std::string what) {
    fault_->line = line_;
    fault_->what = std::move(what);
    return false;
  }

  std::size_t LineEnd(std::size_t from) const {
    const void* newline = std::memchr(text_.data() + from, '\n', text_.size() - from);
    return newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - text_.data())
                              : text_.size();
  }
  // Continues after the line break at lineEnd.
  void NextLine(std::size_t lineEnd) {
    pos_ = lineEnd == text_.size() ? lineEnd : lineEnd + 1;
    ++line_;
  }
  // Where the line's content ends: before a CR ending it. A CR anywhere
  // else in it is a fault.
  bool ContentEnd(std::size_t from, std::size_t lineEnd, std::size_t* end) {
    *end = (lineEnd > from && text_[lineEnd - 1] == '\r') ? lineEnd - 1 : lineEnd;
    if (std::memchr(text_.data() + from, '\r', *end - from) != nullptr) {
      return Fail("carriage return inside a line");
    }
    return true;
  }

  bool Header() {
    const std::size_t lineEnd = LineEnd(pos_);
    std::size_t end = (lineEnd > pos_ && text_[lineEnd - 1] == '\r') ? lineEnd - 1 : lineEnd;
    std::size_t begin = pos_;
    while (begin < end && IsBlank(text_[begin])) ++begin;
    while (end > begin && IsBlank(text_[end - 1])) --end;
    const std::string_view header = text_.substr(begin, end - begin);
    exported_ = header == kExportHeader;
    if (header != kHeader && !exported_) return Fail("first line is not REGEDIT4");
    NextLine(lineEnd);
    return true;
  }

  bool BlankLine() {
    std::size_t end = 0;
    const std::size_t lineEnd = LineEnd(pos_);
    if (!ContentEnd(pos_, lineEnd, &end)) return false;
    if (end != pos_) return Fail("neither a section nor a value");
    NextLine(lineEnd);
    return true;
  }

  bool Comment() {
    std::size_t end = 0;
    const std::size_t lineEnd = LineEnd(pos_);
    if (!ContentEnd(pos_, lineEnd, &end)) return false;
    if (std::memchr(text_.data() + pos_, '\0', end - pos_) != nullptr) return Fail("NUL byte");
    NextLine(lineEnd);
    return true;
  }

  bool Section() {
    // One pass over the line: its end, its last ']', its first CR.
    std::size_t lineEnd = pos_;
    std::size_t close = std::string_view::npos;
    std::size_t carriageReturn = std::string_view::npos;
    for (; lineEnd < text_.size() && text_[lineEnd] != '\n'; ++lineEnd) {
      if (text_[lineEnd] == ']') close = lineEnd;
      if (text_[lineEnd] == '\r' && carriageReturn == std::string_view::npos) carriageReturn = lineEnd;
      if (text_[lineEnd] == '\0') return Fail("NUL byte");
    }
    const std::size_t end = (lineEnd > pos_ && text_[lineEnd - 1] == '\r') ? lineEnd - 1 : lineEnd;
    if (carriageReturn != std::string_view::npos && carriageReturn != end) {
      return Fail("carriage return inside a line");
    }
    if (close == std::string_view::npos) return Fail("section without ]");
    for (std::size_t i = close + 1; i < end; ++i) {
      if (!IsBlank(text_[i])) return Fail("text after the section's ]");
    }
    const std::string_view name = text_.substr(pos_ + 1, close - pos_ - 1);
    if (!name.empty() && name.front() == '-') return Fail("key deletions are not supported");
    const bool underRoot = name.size() >= kRootName.size() &&
                           NamesEqual(name.substr(0, kRootName.size()), kRootName) &&
                           (name.size() == kRootName.size() || name[kRootName.size()] == '\\');
    if (!underRoot) {
      // An export of several roots: only HKEY_LOCAL_MACHINE is ours.
      if (!exported_) return Fail("section outside HKEY_LOCAL_MACHINE");
      inSection_ = false;
      skipping_ = true;
    } else {
      const std::string_view path = name.substr(kRootName.size());
      std::size_t depth = 0;
      if (!CheckPath(path, &depth)) return false;
      sink_.Section(pos_ + 1 + kRootName.size(), path.size(), depth);
      inSection_ = true;
      skipping_ = false;
    }
    NextLine(lineEnd);
    return true;
  }

  bool CheckPath(std::string_view path, std::size_t* depth) {
    if (path.size() > 1 && path[1] == '\\') return Fail("key path starts with a backslash");
    if (path.size() > kMaxSectionPathLength) return Fail("key path longer than 256 KiB");
    for (std::size_t start = 0; start < path.size();) {
      std::size_t end = path.find('\\', start);
      if (end == std::string_view::npos) end = path.size();
      if (end - start > kMaxKeyNameLength) return Fail("key name longer than 255 characters");
      if (end > start && ++*depth > kMaxKeyDepth) return Fail("key path deeper than 512 levels");
      start = end + 1;
    }
    return true;
  }

  bool ValueLine() {
    posix_registry::ValueLine scanned;
    if (skipping_) {
      if (!SkipValueLine(text_, pos_, line_, &scanned, fault_)) return false;
    } else {
      if (!inSection_) return Fail("value before any section");
      if (!ScanValueLine(text_, pos_, line_, exported_, &scanned, nullptr, fault_)) return false;
      sink_.Value(pos_, scanned);
    }
    pos_ = scanned.end;
    line_ += scanned.lineBreaks + 1;
    return true;
  }

  std::string_view text_;
  ReaderSink& sink_;
  TextFault* fault_;
  std::size_t pos_ = 0;
  int line_ = 1;
  bool exported_ = false;  // a regedit export rather than REGEDIT4
  bool skipping_ = false;  // in a section of another root
  bool inSection_ = false;
};

}  // namespace

bool ReadRegistryText(std::string_view text, ReaderSink& sink, bool* exported, TextFault* fault) {
  *exported = false;
  return Reader(text, sink, fault).Read(exported);
}

}  // namespace posix_registry

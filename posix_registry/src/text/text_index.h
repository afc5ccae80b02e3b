#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/key_path.h"
#include "text/section_path.h"
#include "text/text_reader.h"

namespace posix_registry {

// An index over a registry file's own bytes, built from the reader's tokens:
// its sections ordered by key path, the values of each ordered by name, all
// as offsets into the text, names compared where they stand. A few bytes a
// section and four a value, so that a registry costs little more than its
// file.
class TextIndex : public ReaderSink {
 public:
  struct Section {
    std::uint32_t pathOffset;
    // The path's length, its depth (kDepthShift up), kKnownCanonical, set once
    // its text is known to be canonical, and, until Finish sorts them,
    // kBeforeTheOneBefore where its path orders before that of the section
    // read before it.
    std::uint32_t shape;
    std::uint32_t valueBegin;  // kNoValues when it has none
  };
  static constexpr std::uint32_t kLengthMask = (1u << 18) - 1;
  static constexpr int kDepthShift = 18;
  static constexpr std::uint32_t kDepthMask = (1u << 10) - 1;
  static constexpr std::uint32_t kKnownCanonical = 0x80000000u;
  // Each of its lines is canonical, but not their order (nor, maybe, what
  // follows them): written as its lines in the order of their names.
  static constexpr std::uint32_t kLinesCanonical = 0x40000000u;
  static constexpr std::uint32_t kBeforeTheOneBefore = 0x10000000u;
  static_assert(kMaxSectionPathLength <= kLengthMask && kMaxKeyDepth <= kDepthMask);
  static_assert((kDepthMask << kDepthShift | kLengthMask) < kBeforeTheOneBefore);
  static constexpr std::uint32_t kNoValues = 0xFFFFFFFFu;

  TextIndex() = default;
  // Over text, of which `part` bytes from some line on are to be read into
  // it: room is reserved for as many sections and values as they can hold.
  explicit TextIndex(std::string_view text, std::size_t part = std::string_view::npos);

  void Header(bool exported) override { exported_ = exported; }
  void Section(const SectionLine& line) override;
  void Value(std::size_t lineOffset, const ValueLine& scanned) override;
  // Once the whole file is read: puts the sections in order.
  void Finish();
  // Puts the lines of each key whose lines are canonical but out of name
  // order into that order where they stand, in text, this index's own text
  // about to be written: the key's text becomes what a write makes of it,
  // and every write copies it from then on. A key of more than kFewValues
  // values or 64 KiB of lines, or not followed by the one blank line a key
  // ends with, is left to the writer, which orders its lines as it writes
  // them. Whether it changed the text.
  bool PutLinesInOrder(char* text);
  // Takes over what later found reading on from the line after the last one
  // this index was given, a section line, and stands where later stopped:
  // false, this index unchanged, where what later found would have been
  // found otherwise here.
  bool Append(TextIndex& later);

  std::string_view text() const { return text_; }
  bool exported() const { return exported_; }

  // Sections in key order; those of one key follow each other in file order.
  std::size_t SectionCount() const { return sections_.size(); }
  std::string_view Path(std::size_t section) const;
  std::uint32_t LineStart(std::size_t section) const {  // its '['
    return sections_[section].pathOffset - 1 - static_cast<std::uint32_t>(kRootName.size());
  }
  std::size_t Depth(std::size_t section) const { return (sections_[section].shape >> kDepthShift) & kDepthMask; }
  bool KnownCanonical(std::size_t section) const { return (sections_[section].shape & kKnownCanonical) != 0; }
  void SetKnownCanonical(std::size_t section) { sections_[section].shape |= kKnownCanonical; }
  bool LinesCanonical(std::size_t section) const { return (sections_[section].shape & kLinesCanonical) != 0; }
  // Keys of up to this many values have their lines put in file order, so
  // that each ends where the next one starts: only the last is read to its end.
  static constexpr std::size_t kFewValues = 1024;
  // Where the value lines of a section whose lines are canonical start:
  // right after its section line.
  std::size_t LinesStart(std::size_t section) const {
    return sections_[section].pathOffset + (sections_[section].shape & kLengthMask) + 2;  // past "]\n"
  }
  // The value lines of such a section of at most kFewValues values, in file
  // order, and where the last of them ends.
  std::size_t LinesInFileOrder(std::size_t section, std::vector<std::uint32_t>* lines) const;
  // How many names section i shares with section i + 1; worked out once.
  const std::vector<std::uint16_t>& SharedDepths();
  // The value lines of a section, ordered by name, one for each name: the
  // line where the name was first written (DataLine gives its last value).
  std::pair<std::size_t, std::size_t> ValueRange(std::size_t section) const;
  std::uint32_t ValueLineAt(std::size_t index) const { return values_[index]; }
  std::uint32_t DataLine(std::uint32_t line) const;
  std::string_view WrittenName(std::uint32_t line) const;
  void ReadValue(std::uint32_t line, posix_registry::Value* value) const;
  // Just past the value line at line.
  std::size_t ValueEnd(std::uint32_t line) const;

  // The sections with exactly this path, or those below it.
  std::pair<std::size_t, std::size_t> KeySections(const KeyPath& path) const;
  bool HasKey(const KeyPath& path) const;
  // The value's line as spelled first and its line as last set.
  bool FindValue(const KeyPath& path, std::string_view name, std::uint32_t* spelling,
                 std::uint32_t* data) const;
  // Respells the leading names of path that name keys here as the file
  // first spelled them.
  void Spell(KeyPath* path) const;
  // Of the sections [begin, end), all below one key of the given depth, the
  // one that first spelled that key's name.
  std::size_t FirstSpelling(std::size_t begin, std::size_t end) const;

 private:
  void CloseSection(std::size_t nextLineStart);
  bool PutSectionLinesInOrder(std::size_t section, char* text, std::vector<std::uint32_t>* inFileOrder,
                              std::string* aside);
  void CompactValues();
  bool SpelledAsFirst(const SectionLine& line);
  std::string_view PathOf(const struct Section& section) const {
    return text_.substr(section.pathOffset, section.shape & kLengthMask);
  }

  std::string_view text_;
  bool exported_ = false;
  std::vector<struct Section> sections_;
  std::vector<std::uint16_t> shared_;
  std::vector<std::uint32_t> values_;
  std::vector<bool> rangeStarts_;  // a section's first value
  // A name's first line, with the line that last set it, where they differ.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lastSet_;
  // The section being read.
  std::size_t sectionValues_ = 0;  // where its values start
  std::size_t compactedSize_ = 0;  // its values when last compacted
  std::size_t lastSetOfSection_ = 0;  // where its entries in lastSet_ start
  std::string_view lastName_;
  bool unordered_ = false;
  bool sectionsUnordered_ = false;
  // Whether the section being read is canonical so far, and where its next
  // line must start to go on being so.
  bool canonical_ = false;
  std::size_t canonicalEnd_ = 0;
  // Whether each of its lines is canonical so far, and how many value lines
  // it has.
  bool linesCanonical_ = false;
  std::size_t valueLines_ = 0;
  std::string_view lastPath_;  // of the section line read last
  std::vector<std::string_view> spellings_;  // of the keys on the last path
  // The first depth at which the last path's name is not spelled as first.
  static constexpr std::size_t kNotRespelled = ~std::size_t{0};
  std::size_t firstRespelled_ = kNotRespelled;
};

}  // namespace posix_registry

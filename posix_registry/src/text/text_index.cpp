#include "text/text_index.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "image/name_order.h"
#include "text/canonical_writer.h"
#include "text/written_name.h"
#include "util/page_release.h"
#include "util/sort_by_runs.h"

namespace posix_registry {

namespace {

// Below this many values a section's disorder waits until its end.
constexpr std::size_t kCompactAt = 1 << 16;

// A key's lines are put in order where they stand when they are at most
// this many bytes, copied aside once.
constexpr std::size_t kInPlaceBytes = 64 * 1024;

// Sections are sorted by merging their runs while they take at most this
// share of the text: the merge's buffer then costs at most half of that.
constexpr std::size_t kSectionsForRuns = 8;

}  // namespace

TextIndex::TextIndex(std::string_view text, std::size_t part) : text_(text) {
  // Room for as many as the text could hold, claimed from the system only
  // as it is used: no copy while growing.
  const std::size_t bytes = std::min(part, text.size());
  sections_.reserve(bytes / 21 + 1);
  values_.reserve(bytes / 5 + 1);
}

std::string_view TextIndex::Path(std::size_t section) const { return PathOf(sections_[section]); }

void TextIndex::Section(const SectionLine& line) {
  const std::string_view path = text_.substr(line.pathOffset, line.pathLength);
  const int order = sections_.empty() ? 1
                                      : ComparePathsAfter(path, lastPath_,
                                                          std::min({line.sharedBytes, path.size(), lastPath_.size()}));
  lastPath_ = path;
  // The same key again right away: its values go on in the same range.
  if (order == 0) {
    // Its names may be spelled otherwise: the next line counts on knowing,
    // for the names it shares with this one.
    SpelledAsFirst(line);
    canonical_ = linesCanonical_ = false;
    return;
  }
  if (order < 0) sectionsUnordered_ = true;
  CloseSection(line.pathOffset - 1 - kRootName.size());
  // A section whose text is canonical is copied as it is by every write:
  // known here, the first write need not write it anew to find out.
  const bool spelled = SpelledAsFirst(line);
  canonical_ = spelled && !exported_ && line.depth > 0 && IsCanonicalSectionLine(text_, line);
  linesCanonical_ = canonical_;
  canonicalEnd_ = line.pathOffset + line.pathLength + 2;
  valueLines_ = 0;
  const auto shape = static_cast<std::uint32_t>(line.pathLength | line.depth << kDepthShift |
                                                (order < 0 ? kBeforeTheOneBefore : 0));
  sections_.push_back({static_cast<std::uint32_t>(line.pathOffset), shape, kNoValues});
  sectionValues_ = values_.size();
  lastSetOfSection_ = lastSet_.size();
  compactedSize_ = 0;
  unordered_ = false;
}

void TextIndex::Value(std::size_t lineOffset, const ValueLine& scanned) {
  struct Section& section = sections_.back();
  if (section.valueBegin == kNoValues) {
    section.valueBegin = static_cast<std::uint32_t>(values_.size());
    rangeStarts_.push_back(true);
  } else {
    rangeStarts_.push_back(false);
    if (CompareWrittenNames(lastName_, scanned.name) >= 0) unordered_ = true;
  }
  const bool lineCanonical = (canonical_ || linesCanonical_) && lineOffset == canonicalEnd_ &&
                             IsCanonicalValueLine(text_, lineOffset, scanned);
  canonical_ = canonical_ && !unordered_ && lineCanonical;
  linesCanonical_ = linesCanonical_ && lineCanonical;
  canonicalEnd_ = scanned.end;
  ++valueLines_;
  values_.push_back(static_cast<std::uint32_t>(lineOffset));
  lastName_ = scanned.name;
  // Repeated names are folded as they come, so that they cost nothing.
  const std::size_t count = values_.size() - sectionValues_;
  if (unordered_ && count >= kCompactAt && count >= 2 * compactedSize_) CompactValues();
}

// The section being read ends where the next line starts: canonical when
// its last line is followed by the one blank line that ends a key.
void TextIndex::CloseSection(std::size_t nextLineStart) {
  if (unordered_) CompactValues();
  if (canonical_ && canonicalEnd_ + 1 == nextLineStart && text_[canonicalEnd_] == '\n') {
    sections_.back().shape |= kKnownCanonical;
  } else if (linesCanonical_ && values_.size() - sectionValues_ == valueLines_) {
    sections_.back().shape |= kLinesCanonical;  // no name given twice
  }
  canonical_ = linesCanonical_ = false;
}

// Whether each name of the section's path is spelled as where its key
// first appeared, as a write spells it; keeps the spelling of each key first
// seen here. In a file in key order a key's sections follow each other, so
// only the keys on the path of the section before can come again.
bool TextIndex::SpelledAsFirst(const SectionLine& line) {
  // The names shared with the last path are spelled as they were there.
  std::size_t respelled = firstRespelled_ < line.sameDepth ? firstRespelled_ : kNotRespelled;
  std::size_t depth = line.sameDepth;
  for (; depth < line.depth; ++depth) {
    const std::string_view name(text_.data() + line.pathOffset + line.nameStarts[depth],
                                line.nameEnds[depth] - line.nameStarts[depth]);
    if (depth < spellings_.size()) {
      if (name == spellings_[depth]) continue;
      if (NamesEqual(name, spellings_[depth])) {
        respelled = std::min(respelled, depth);
        continue;
      }
      spellings_.resize(depth);
    }
    spellings_.push_back(name);
  }
  spellings_.resize(depth);
  firstRespelled_ = respelled;
  return respelled == kNotRespelled;
}

// Orders the values of the section being read by name, keeping one entry
// for each name: its first line (the spelling), with its last (the value).
void TextIndex::CompactValues() {
  const auto begin = values_.begin() + static_cast<long>(sectionValues_);
  std::sort(begin, values_.end(), [this](std::uint32_t a, std::uint32_t b) {
    const int order = CompareWrittenNames(WrittenName(a), WrittenName(b));
    return order != 0 ? order < 0 : a < b;
  });
  std::sort(lastSet_.begin() + static_cast<long>(lastSetOfSection_), lastSet_.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> kept;
  std::size_t out = sectionValues_;
  for (std::size_t run = sectionValues_; run < values_.size();) {
    std::size_t next = run + 1;
    const std::string_view name = WrittenName(values_[run]);
    while (next < values_.size() && CompareWrittenNames(name, WrittenName(values_[next])) == 0) ++next;
    const std::uint32_t first = values_[run];
    if (next - run > 1) {
      kept.emplace_back(first, values_[next - 1]);
    } else {
      const auto earlier = std::lower_bound(lastSet_.begin() + static_cast<long>(lastSetOfSection_),
                                            lastSet_.end(), std::make_pair(first, std::uint32_t{0}));
      if (earlier != lastSet_.end() && earlier->first == first) kept.push_back(*earlier);
    }
    values_[out++] = first;
    run = next;
  }
  lastSet_.resize(lastSetOfSection_);
  lastSet_.insert(lastSet_.end(), kept.begin(), kept.end());
  values_.resize(out);
  rangeStarts_.resize(out);
  compactedSize_ = out - sectionValues_;
  lastName_ = WrittenName(values_.back());
  unordered_ = false;
}

void TextIndex::Finish() {
  CloseSection(text_.size());
  const auto before = [this](const struct Section& a, const struct Section& b) {
    const int order = ComparePaths(PathOf(a), PathOf(b));
    return order != 0 ? order < 0 : a.pathOffset < b.pathOffset;
  };
  if (sectionsUnordered_) {
    // Merged from the runs the reader found, unless the merge's buffer
    // would weigh: a text of little but section lines is sorted in place.
    if (sections_.size() * sizeof(struct Section) <= text_.size() / kSectionsForRuns) {
      SortByRuns(&sections_, before,
                 [](const struct Section& section) { return (section.shape & kBeforeTheOneBefore) != 0; });
    } else {
      std::sort(sections_.begin(), sections_.end(), before);
    }
    // Sorted, a section's text no longer runs up to the next one's, and a
    // key's first spelling may be found elsewhere than right before it.
    for (struct Section& section : sections_) {
      section.shape &= ~(kKnownCanonical | kLinesCanonical | kBeforeTheOneBefore);
    }
  }
  std::sort(lastSet_.begin(), lastSet_.end());
}

bool TextIndex::PutLinesInOrder(char* text) {
  assert(text == text_.data());
  std::vector<std::uint32_t> inFileOrder;
  std::string aside;
  bool changed = false;
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    if (LinesCanonical(i) && !KnownCanonical(i)) changed |= PutSectionLinesInOrder(i, text, &inFileOrder, &aside);
  }
  return changed;
}

// A section marked so follows the one before in the file as in key order,
// each of its lines canonical, one right after the other from its section
// line on: in name order, and with the one blank line a key ends with before
// the next section, its text is canonical.
bool TextIndex::PutSectionLinesInOrder(std::size_t section, char* text, std::vector<std::uint32_t>* inFileOrder,
                                       std::string* aside) {
  const auto [first, last] = ValueRange(section);
  const std::size_t linesStart = LinesStart(section);
  const std::size_t next = section + 1 < sections_.size() ? LineStart(section + 1) : text_.size();
  if (last - first > kFewValues || next - linesStart > kInPlaceBytes) return false;
  const std::size_t end = LinesInFileOrder(section, inFileOrder);
  if (end + 1 != next || text_[end] != '\n') return false;
  assert(inFileOrder->empty() || inFileOrder->front() == linesStart);
  aside->assign(text_.data() + linesStart, end - linesStart);
  std::size_t at = linesStart;
  for (std::size_t i = first; i < last; ++i) {
    const std::uint32_t line = values_[i];
    const auto after = std::upper_bound(inFileOrder->begin(), inFileOrder->end(), line);
    const std::size_t lineEnd = after != inFileOrder->end() ? *after : end;
    std::memcpy(text + at, aside->data() + (line - linesStart), lineEnd - line);
    values_[i] = static_cast<std::uint32_t>(at);
    at += lineEnd - line;
  }
  assert(at == end);
  sections_[section].shape |= kKnownCanonical;
  return true;
}

bool TextIndex::Append(TextIndex& later) {
  // Both over one text, later read from a section line past what this one
  // was given.
  assert(later.text_.data() == text_.data() && later.text_.size() == text_.size());
  assert(later.sections_.empty() || sections_.empty() || later.sections_[0].pathOffset > sections_.back().pathOffset);
  if (later.exported_ != exported_) return false;
  // Only sections of other roots there: nothing this index keeps.
  if (later.sections_.empty()) return true;
  const std::string_view first = later.Path(0);
  const int order = sections_.empty() ? 1 : ComparePaths(first, lastPath_);
  // The same key going on, or a key seen here spelled otherwise there: read
  // here, its sections would have been found otherwise.
  if (order == 0) return false;
  PathCursor cursor(first);
  std::string_view name;
  for (std::size_t depth = 0; depth < spellings_.size() && cursor.Next(&name); ++depth) {
    if (!NamesEqual(name, spellings_[depth])) break;
    if (name != spellings_[depth]) return false;
  }
  CloseSection(later.LineStart(0));
  sectionsUnordered_ = sectionsUnordered_ || later.sectionsUnordered_ || order < 0;
  if (order < 0) later.sections_[0].shape |= kBeforeTheOneBefore;
  const auto base = static_cast<std::uint32_t>(values_.size());
  const std::size_t lastSetBase = lastSet_.size();
  for (struct Section& section : later.sections_) {
    if (section.valueBegin != kNoValues) section.valueBegin += base;
  }
  AppendGivingBack(&sections_, &later.sections_);
  AppendGivingBack(&values_, &later.values_);
  rangeStarts_.insert(rangeStarts_.end(), later.rangeStarts_.begin(), later.rangeStarts_.end());
  AppendGivingBack(&lastSet_, &later.lastSet_);
  // Where later stopped, this index now stands: its last section is the
  // one being read, and the next part or Finish closes it.
  sectionValues_ = base + later.sectionValues_;
  compactedSize_ = later.compactedSize_;
  lastSetOfSection_ = lastSetBase + later.lastSetOfSection_;
  lastName_ = later.lastName_;
  unordered_ = later.unordered_;
  canonical_ = later.canonical_;
  canonicalEnd_ = later.canonicalEnd_;
  linesCanonical_ = later.linesCanonical_;
  valueLines_ = later.valueLines_;
  lastPath_ = later.lastPath_;
  spellings_ = std::move(later.spellings_);
  firstRespelled_ = later.firstRespelled_;
  return true;
}
}  // namespace posix_registry

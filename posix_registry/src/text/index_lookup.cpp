// Finding keys and values in a text's index, and what its lines hold.

#include <algorithm>
#include <cassert>

#include "image/name_order.h"
#include "text/section_path.h"
#include "text/text_index.h"
#include "text/value_scanner.h"
#include "text/written_name.h"

namespace posix_registry {

std::pair<std::size_t, std::size_t> TextIndex::ValueRange(std::size_t section) const {
  const std::uint32_t begin = sections_[section].valueBegin;
  if (begin == kNoValues) return {0, 0};
  std::size_t end = begin + 1;
  while (end < values_.size() && !rangeStarts_[end]) ++end;
  return {begin, end};
}

std::uint32_t TextIndex::DataLine(std::uint32_t line) const {
  if (lastSet_.empty()) return line;
  const auto found = std::lower_bound(lastSet_.begin(), lastSet_.end(), std::make_pair(line, std::uint32_t{0}));
  return (found != lastSet_.end() && found->first == line) ? found->second : line;
}

std::string_view TextIndex::WrittenName(std::uint32_t line) const {
  if (text_[line] == '@') return {};
  // The text was read: the name's closing quote is there, and an escape is
  // two bytes. Names are short, and sorting asks for each many times.
  std::size_t end = line + 1;
  while (text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
  return text_.substr(line + 1, end - line - 1);
}

void TextIndex::ReadValue(std::uint32_t line, posix_registry::Value* value) const {
  ValueLine scanned;
  TextFault unused;
  ScanValueLine(text_, line, 0, exported_, &scanned, value, &unused);
}

std::size_t TextIndex::ValueEnd(std::uint32_t line) const {
  ValueLine scanned;
  TextFault unused;
  ScanValueLine(text_, line, 0, exported_, &scanned, nullptr, &unused);
  return scanned.end;
}

std::size_t TextIndex::LinesInFileOrder(std::size_t section, std::vector<std::uint32_t>* lines) const {
  const auto [first, last] = ValueRange(section);
  assert(last - first <= kFewValues);
  lines->assign(values_.begin() + static_cast<long>(first), values_.begin() + static_cast<long>(last));
  std::sort(lines->begin(), lines->end());
  return lines->empty() ? LinesStart(section) : ValueEnd(lines->back());
}

std::pair<std::size_t, std::size_t> TextIndex::KeySections(const KeyPath& path) const {
  const auto first = std::partition_point(sections_.begin(), sections_.end(), [&](const struct Section& s) {
    return ComparePathTo(PathOf(s), path, path.size()) < 0;
  });
  const auto last = std::partition_point(first, sections_.end(), [&](const struct Section& s) {
    return ComparePathTo(PathOf(s), path, path.size()) == 0;
  });
  return {static_cast<std::size_t>(first - sections_.begin()), static_cast<std::size_t>(last - sections_.begin())};
}

bool TextIndex::HasKey(const KeyPath& path) const {
  if (path.empty()) return true;
  const std::size_t first = KeySections(path).first;
  return first < sections_.size() && HasPrefix(Path(first), path, path.size());
}

bool TextIndex::FindValue(const KeyPath& path, std::string_view name, std::uint32_t* spelling,
                              std::uint32_t* data) const {
  const auto [first, last] = KeySections(path);
  bool found = false;
  for (std::size_t section = first; section < last; ++section) {
    const auto [begin, end] = ValueRange(section);
    const auto at = std::partition_point(values_.begin() + static_cast<long>(begin), values_.begin() + static_cast<long>(end),
                                         [&](std::uint32_t line) { return CompareNameToWritten(name, WrittenName(line)) > 0; });
    if (at == values_.begin() + static_cast<long>(end) || CompareNameToWritten(name, WrittenName(*at)) != 0) continue;
    if (!found) *spelling = *at;
    *data = DataLine(*at);
    found = true;
  }
  return found;
}

void TextIndex::Spell(KeyPath* path) const {
  for (std::size_t depth = 1; depth <= path->size(); ++depth) {
    const auto below = [&](const struct Section& s) {
      return HasPrefix(PathOf(s), *path, depth);
    };
    const auto first = std::partition_point(sections_.begin(), sections_.end(), [&](const struct Section& s) {
      return ComparePathTo(PathOf(s), *path, depth) < 0;
    });
    if (first == sections_.end() || !below(*first)) return;
    const auto last = std::partition_point(first, sections_.end(), below);
    const std::size_t from = FirstSpelling(static_cast<std::size_t>(first - sections_.begin()),
                                           static_cast<std::size_t>(last - sections_.begin()));
    (*path)[depth - 1] = std::string(SectionNameAt(Path(from), depth - 1));
  }
}

const std::vector<std::uint16_t>& TextIndex::SharedDepths() {
  if (shared_.size() + 1 < sections_.size()) {
    shared_.resize(sections_.size() - 1);
    for (std::size_t i = 0; i + 1 < sections_.size(); ++i) {
      shared_[i] = static_cast<std::uint16_t>(CommonDepth(Path(i), Path(i + 1)));
    }
  }
  return shared_;
}

std::size_t TextIndex::FirstSpelling(std::size_t begin, std::size_t end) const {
  std::size_t first = begin;
  for (std::size_t i = begin + 1; i < end; ++i) {
    if (sections_[i].pathOffset < sections_[first].pathOffset) first = i;
  }
  return first;
}

}  // namespace posix_registry

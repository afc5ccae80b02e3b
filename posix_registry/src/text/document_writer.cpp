#include "text/document_writer.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image/name_order.h"
#include "text/written_name.h"

namespace posix_registry {

namespace {

struct EditedKey {
  std::vector<std::string_view> path;
  const Key* key;
};

void Flatten(const Key& key, std::vector<std::string_view>* path, std::vector<EditedKey>* out) {
  for (const auto& [name, subkey] : key.subkeys) {
    path->push_back(name);
    out->push_back({*path, subkey.get()});
    Flatten(*subkey, path, out);
    path->pop_back();
  }
}

int ComparePathNames(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (const int order = CompareNames(a[i], b[i])) return order;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

class Writer {
 public:
  Writer(TextIndex& index, const Key& edits, CanonicalWriter* out)
      : index_(index), edits_(edits), out_(out), count_(index.SectionCount()), common_(index.SharedDepths()) {}

  void Run() {
    out_->Header();
    // The root's own sections come first.
    std::size_t roots = 0;
    while (roots < count_ && index_.Depth(roots) == 0) ++roots;
    const std::vector<std::string_view> root;
    WriteKey(&root, 0, roots, &edits_);
    line_ = roots;
    if (line_ < count_) lineDepth_ = index_.Depth(line_);

    std::vector<EditedKey> edited;
    std::vector<std::string_view> path;
    Flatten(edits_, &path, &edited);
    std::size_t next = 0;
    // Keys of the sections before this one come before the next edited key
    // without comparing names; all of them, once no edited key is left.
    std::size_t below = edited.empty() ? count_ : FirstSectionFrom(edited[0].path);
    std::size_t begin = 0, end = 0;
    bool inFile = NextFileKey(&begin, &end);
    while ((inFile || next < edited.size()) && !out_->Failed()) {
      const int order = !inFile                                    ? 1
                        : next == edited.size() || keyLine_ < below ? -1
                                                                   : ComparePathNames(SpelledPath(), edited[next].path);
      if (order > 0) {
        WriteKey(&edited[next].path, 0, 0, edited[next].key);
      } else if (order < 0 && end - begin == 1 && index_.KnownCanonical(begin)) {
        CopyCanonicalRun(begin, below);
        inFile = NextFileKey(&begin, &end);
      } else {
        WriteKey(nullptr, begin, end, order == 0 ? edited[next].key : nullptr);
        inFile = NextFileKey(&begin, &end);
      }
      if (order >= 0) below = ++next < edited.size() ? FirstSectionFrom(edited[next].path) : count_;
    }
  }

 private:
  std::size_t FirstSectionFrom(const std::vector<std::string_view>& path) const {
    return index_.KeySections(KeyPath(path.begin(), path.end())).first;
  }

  // The names of the file key last found, each spelled as where it first
  // appeared in the file.
  const std::vector<std::string_view>& SpelledPath() {
    // Only the names of keys not spelled last time. A name is spelled as
    // where it first appeared: in the first in the file of the sections
    // below its key, which follow the key's first section.
    spelled_.resize(keyStarts_.size());
    spelledFrom_.resize(keyStarts_.size(), count_);
    for (std::size_t depth = 0; depth < keyStarts_.size(); ++depth) {
      const std::size_t start = keyStarts_[depth];
      if (spelledFrom_[depth] == start) continue;
      std::size_t below = start + 1;
      while (below < count_ && common_[below - 1] > depth) ++below;
      spelled_[depth] = SectionNameAt(index_.Path(index_.FirstSpelling(start, below)), depth);
      spelledFrom_[depth] = start;
    }
    return spelled_;
  }

  // The next key of the file in key order: one that has sections (those
  // in [*begin, *end)), or one above them that has none.
  bool NextFileKey(std::size_t* begin, std::size_t* end) {
    if (line_ >= count_) return false;
    keyLine_ = line_;
    ++depth_;
    keyStarts_.resize(depth_);
    keyStarts_[depth_ - 1] = line_;
    if (depth_ < lineDepth_) {
      *begin = *end = 0;
      return true;
    }
    std::size_t same = line_ + 1;
    while (same < count_ && common_[same - 1] >= lineDepth_ && index_.Depth(same) == lineDepth_) ++same;
    *begin = line_;
    *end = same;
    line_ = same;
    if (line_ < count_) {
      depth_ = common_[line_ - 1];
      lineDepth_ = index_.Depth(line_);
    }
    return true;
  }

  // The section at begin, known canonical, and those after it before limit
  // that are known canonical too, each a key of its own whose keys above have come
  // already: their text as it is, in one piece. Leaves the walk as the
  // last of them found one at a time would.
  void CopyCanonicalRun(std::size_t begin, std::size_t limit) {
    std::size_t end = begin + 1;
    for (; end < limit && index_.KnownCanonical(end) && index_.Depth(end) == common_[end - 1] + 1u; ++end) {
      const std::size_t depth = index_.Depth(end);
      if (depth > keyStarts_.size()) keyStarts_.resize(depth);
      keyStarts_[depth - 1] = end;
    }
    const std::size_t start = index_.LineStart(begin);
    const std::size_t stop = end < count_ ? index_.LineStart(end) : index_.text().size();
    out_->Raw(index_.text().substr(start, stop > start ? stop - start : 0));
    if (end == begin + 1) return;
    keyLine_ = end - 1;
    keyStarts_.resize(index_.Depth(keyLine_));
    line_ = end;
    if (line_ < count_) {
      depth_ = common_[line_ - 1];
      lineDepth_ = index_.Depth(line_);
    }
  }

  // The file's values of a key in several sections, merged as
  // (line spelling the name, line setting the value), by name.
  void GatherValues(std::size_t begin, std::size_t end) {
    values_.clear();
    for (std::size_t section = begin; section < end; ++section) {
      const auto [first, last] = index_.ValueRange(section);
      for (std::size_t i = first; i < last; ++i) {
        const std::uint32_t line = index_.ValueLineAt(i);
        values_.emplace_back(line, index_.DataLine(line));
      }
    }
    std::stable_sort(values_.begin(), values_.end(), [this](const auto& a, const auto& b) {
      return CompareWrittenNames(index_.WrittenName(a.first), index_.WrittenName(b.first)) < 0;
    });
    std::size_t out = 0;
    for (std::size_t i = 0; i < values_.size(); ++out) {
      std::size_t j = i + 1;
      while (j < values_.size() && CompareWrittenNames(index_.WrittenName(values_[i].first),
                                                       index_.WrittenName(values_[j].first)) == 0) {
        ++j;
      }
      values_[out] = {values_[i].first, values_[j - 1].second};
      i = j;
    }
    values_.resize(out);
  }

  // A value from the file: a text already in canonical form as it is,
  // anything else decoded and written anew.
  void FileValue(std::uint32_t spelling, std::uint32_t data) {
    ValueLine scanned;
    TextFault unused;
    ScanValueLine(index_.text(), data, 0, index_.exported(), &scanned, nullptr, &unused);
    if (scanned.isText && scanned.textIsCanonical) {
      out_->TextValueLines(Name(spelling), scanned.text);
    } else {
      // Room for its bytes at once: a long value is held once, not grown.
      value_.data.clear();
      value_.data.reserve((scanned.end - data) / 3 + 4);
      index_.ReadValue(data, &value_);
      out_->ValueLines(Name(spelling), value_);
    }
  }

  // A section whose lines are each canonical, its values out of order: its
  // lines copied in the order of their names, and the blank line after. The
  // lines follow each other in the file, so in a key of a few values each
  // ends where the next one there starts: only the last is read to its end.
  // A key of many is not copied over in another order, which would cost
  // memory in proportion: each of its lines is read to its end.
  void LinesInOrder(std::size_t section) {
    const std::string_view text = index_.text();
    const std::size_t start = index_.LineStart(section);
    out_->CanonicalLines(text.substr(start, index_.LinesStart(section) - start));
    const auto [first, last] = index_.ValueRange(section);
    const bool few = last - first <= TextIndex::kFewValues;
    inFileOrder_.clear();
    const std::size_t end = few ? index_.LinesInFileOrder(section, &inFileOrder_) : 0;
    for (std::size_t i = first; i < last; ++i) {
      const std::uint32_t line = index_.ValueLineAt(i);
      const auto next = std::upper_bound(inFileOrder_.begin(), inFileOrder_.end(), line);
      const std::size_t lineEnd = !few ? index_.ValueEnd(line) : next != inFileOrder_.end() ? *next : end;
      out_->CanonicalLines(text.substr(line, lineEnd - line));
    }
    out_->EndKey();
  }

  // A section's text up to the next section of the file, which follows
  // it in key order too where its text is canonical.
  std::string_view Block(std::size_t section) const {
    const std::size_t start = index_.LineStart(section);
    const std::size_t end = section + 1 < count_ ? index_.LineStart(section + 1) : index_.text().size();
    return index_.text().substr(start, end > start ? end - start : 0);
  }

  std::string_view Name(std::uint32_t line) {
    const std::string_view written = index_.WrittenName(line);
    if (written.find('\\') == std::string_view::npos) return written;
    name_ = DecodeWrittenName(written);
    return name_;
  }

  // The key at path, or with path null the file key last found.
  void WriteKey(const std::vector<std::string_view>* path, std::size_t begin, std::size_t end,
                const Key* edits) {
    const bool editedValues = edits != nullptr && !edits->values.empty();
    const bool one = end - begin == 1 && !editedValues;
    if (one && index_.KnownCanonical(begin)) {
      out_->Raw(Block(begin));
      return;
    }
    if (one && index_.LinesCanonical(begin)) {
      LinesInOrder(begin);
      return;
    }
    // The file's values by name: a section's own, or merged from several.
    const bool merged = end - begin > 1;
    std::size_t first = 0, count = 0;
    if (merged) {
      GatherValues(begin, end);
      count = values_.size();
    } else if (end > begin) {
      const auto range = index_.ValueRange(begin);
      first = range.first;
      count = range.second - range.first;
    }
    const auto spellingAt = [&](std::size_t k) {
      return merged ? values_[k].first : index_.ValueLineAt(first + k);
    };
    const auto dataAt = [&](std::size_t k) {
      return merged ? values_[k].second : index_.DataLine(index_.ValueLineAt(first + k));
    };
    if (one) out_->CompareWith(index_.text().substr(index_.LineStart(begin)));
    if (out_->BeginKey(path != nullptr ? *path : SpelledPath(), count > 0 || editedValues)) {
      std::size_t base = 0;
      auto edit = edits != nullptr ? edits->values.begin() : edits_.values.end();
      const auto editEnd = edits != nullptr ? edits->values.end() : edits_.values.end();
      while (base < count || edit != editEnd) {
        const int order = base == count     ? 1
                          : edit == editEnd ? -1
                                            : -CompareNameToWritten(edit->first, index_.WrittenName(spellingAt(base)));
        if (order < 0) {
          FileValue(spellingAt(base), dataAt(base));
        } else {
          out_->ValueLines(order == 0 ? Name(spellingAt(base)) : std::string_view(edit->first), edit->second);
        }
        if (order <= 0) ++base;
        if (order >= 0) ++edit;
      }
      out_->EndKey();
    }
    std::size_t length = 0;
    if (one && out_->StopComparing(&length) && length == Block(begin).size()) index_.SetKnownCanonical(begin);
  }

  TextIndex& index_;
  const Key& edits_;
  CanonicalWriter* out_;
  const std::size_t count_;
  const std::vector<std::uint16_t>& common_;  // names section i shares with section i + 1
  std::size_t line_ = 0;               // the section whose keys come next
  std::size_t depth_ = 0;              // of the last key written of it
  std::size_t lineDepth_ = 0;
  std::size_t keyLine_ = 0;              // the section the key last found comes from
  std::vector<std::size_t> keyStarts_;   // the first section below each key on its path
  std::vector<std::string_view> spelled_;
  std::vector<std::size_t> spelledFrom_;  // the keyStarts_ spelled_ was worked out for
  std::vector<std::pair<std::uint32_t, std::uint32_t>> values_;
  std::vector<std::uint32_t> inFileOrder_;  // a section's value lines, as the file has them
  Value value_;
  std::string name_;
};

}  // namespace

void WriteDocument(TextIndex& index, const Key& edits, CanonicalWriter* writer) {
  Writer(index, edits, writer).Run();
}

}  // namespace posix_registry

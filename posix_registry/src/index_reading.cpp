#include "index_reading.h"

#include <cstring>

#include "work_at_once.h"

namespace posix_registry {

namespace {

// Texts from this size on are read in two parts (tests lower it).
std::size_t splitSize = kWorthASecondThread;

// The start of the first line at or after from that opens a section: where
// the second part may start, unless a text running over lines holds it.
std::size_t SectionLineFrom(std::string_view text, std::size_t from) {
  for (std::size_t at = from; at < text.size();) {
    const void* newline = std::memchr(text.data() + at, '\n', text.size() - at);
    if (newline == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const char*>(newline) - text.data()) + 1;
    if (at < text.size() && text[at] == '[') return at;
  }
  return text.size();
}

}  // namespace

std::size_t SetSplitSizeForTesting(std::size_t size) {
  const std::size_t before = splitSize;
  splitSize = size;
  return before;
}

bool ReadIndex(RegistryIndex* index, TextFault* fault) {
  const std::string_view text = index->text();
  RegistryTextReader reader(text, *index, fault);
  bool exported = false;
  if (!reader.ReadHeader(&exported)) return false;
  const std::size_t split = text.size() >= splitSize ? SectionLineFrom(text, text.size() / 2) : text.size();
  if (split < text.size()) {
    // The second part, read as if the file began there.
    RegistryIndex later(text, text.size() - split);
    TextFault laterFault;
    bool read = false, laterRead = false;
    WorkAtOnce([&] { read = reader.ReadUpTo(split); },
               [&] {
                 RegistryTextReader rest(text, later, &laterFault);
                 rest.StartAt(split, exported);
                 laterRead = rest.ReadUpTo(text.size());
               });
    if (!read) return false;
    // The first part ended where the second began: what the second found
    // is what reading on would find, its lines counted from there.
    if (reader.position() == split) {
      if (!laterRead) {
        fault->line = reader.line() + laterFault.line - 1;
        fault->what = std::move(laterFault.what);
        return false;
      }
      if (index->Append(later)) {
        index->Finish();
        return true;
      }
    }
  }
  if (!reader.ReadUpTo(text.size())) return false;
  index->Finish();
  return true;
}

}  // namespace posix_registry

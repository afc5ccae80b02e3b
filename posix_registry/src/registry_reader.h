#pragma once

#include <cstddef>
#include <string_view>

#include "value_line.h"

namespace posix_registry {

// What the reader finds in a file, in the file's order, as offsets into the
// text it reads: the index is built from these and from nothing else.
class ReaderSink {
 public:
  virtual ~ReaderSink() = default;
  // Once the first line is read: whether this is a regedit export, whose
  // string-typed hex values are UTF-16LE.
  virtual void Header(bool /*exported*/) {}
  // A section of HKEY_LOCAL_MACHINE. Its path is what follows the root's
  // name up to the line's last ']': empty, or key names each after a
  // backslash (empty ones, from doubled or trailing backslashes, count for
  // nothing); depth is how many names it holds.
  virtual void Section(std::size_t pathOffset, std::size_t pathLength, std::size_t depth) = 0;
  // A value line of the last section, at lineOffset (its '@' or '"').
  virtual void Value(std::size_t lineOffset, const ValueLine& scanned) = 0;
};

constexpr std::string_view kRootName = "HKEY_LOCAL_MACHINE";
// Longer than any path of 512 names of 255 bytes, however many backslashes
// it doubles.
constexpr std::size_t kMaxSectionPathLength = (1u << 18) - 1;

// Reads a REGEDIT4 file, or a regedit export already decoded to UTF-8
// (*exported then true), checking every byte. Returns false with the first
// fault when the text is not a registry this layer can read.
bool ReadRegistryText(std::string_view text, ReaderSink& sink, bool* exported, TextFault* fault);

}  // namespace posix_registry

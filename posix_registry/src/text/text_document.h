#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "text/canonical_writer.h"
#include "text/key_tree.h"
#include "text/text_index.h"
#include "util/text_buffer.h"

namespace posix_registry {

// The registry of a REGEDIT4 file: the file's bytes in one buffer, an index
// over them, and the edits made since (a small tree of the keys created and
// values set). A change writes the canonical text anew, streamed from these;
// a key whose text in the file is already canonical is copied as it is.
class TextDocument : public RegistryImage {
 public:
  TextDocument();  // no keys under the root
  // Reads the file's bytes; false with the fault when it is not a registry
  // this layer can read.
  static bool Read(TextBuffer bytes, std::size_t size,
                   std::unique_ptr<TextDocument>* document, TextFault* fault);
  static bool Read(std::string_view text, std::unique_ptr<TextDocument>* document, TextFault* fault);

  bool HasKey(const KeyPath& path) const override;
  LONG QueryValue(const KeyPath& path, std::string_view name, Value* value) const override;
  LONG CreateKey(const KeyPath& path, bool* created) override;
  LONG SetValue(const KeyPath& path, std::string_view name, const Value& value,
                bool* changed) override;
  bool WouldExceedSizeLimit() override;
  int WriteTo(FileReplacement& replacement) override;
  bool MatchesFile(FileSystem& files, int fd) const override;

  // The canonical text, whole (for tests).
  std::string Text();

 private:
  int Write(const CanonicalWriter::Sink& sink) const;
  std::uint64_t CanonicalSizeBound() const;
  bool MostlyWrittenAnew() const;
  int Adopt(FileSystem& files, int fd, std::uint64_t size);

  TextBuffer bytes_;               // as read, or keys' lines since put in order
  std::string decoded_;            // or decoded from UTF-16
  bool bytesAreFile_ = false;      // the text is the file's bytes exactly
  bool linesPutInOrder_ = false;   // keys' lines put in order, once, by the first write
  mutable TextIndex index_;  // mutable: it learns which keys' text is canonical
  Key edits_;  // spelled as the registry spells them
  bool edited_ = false;
};

}  // namespace posix_registry

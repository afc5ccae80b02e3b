#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace posix_registry {

struct FreeText {
  void operator()(char* bytes) const { std::free(bytes); }
};
using TextBuffer = std::unique_ptr<char[], FreeText>;

// Room for size bytes, not cleared. A large one is asked for on huge pages
// where the system offers them: memory touched for the first time is most
// of what reading a large file costs, and far less of it in large pages.
TextBuffer AllocateText(std::size_t size);

}  // namespace posix_registry

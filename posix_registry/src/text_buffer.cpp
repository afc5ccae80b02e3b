#include "text_buffer.h"

#include <sys/mman.h>

#include <new>

namespace posix_registry {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

TextBuffer AllocateText(std::size_t size) {
  void* bytes = nullptr;
  if (size >= 2 * kHugePage) {
    const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    bytes = std::aligned_alloc(kHugePage, rounded);
    if (bytes != nullptr) madvise(bytes, rounded, MADV_HUGEPAGE);  // a hint; refused is fine
  } else {
    bytes = std::malloc(size > 0 ? size : 1);
  }
  if (bytes == nullptr) throw std::bad_alloc();
  return TextBuffer(static_cast<char*>(bytes));
}

}  // namespace posix_registry

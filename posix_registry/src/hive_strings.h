#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace posix_registry {

// A hive keeps REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ in UTF-16LE; the
// functions hand them out in UTF-8, this layer's single-byte code page.
bool IsHiveStringType(std::uint32_t type);

// UTF-8 to UTF-16LE, NULs kept. Each maximal run of bytes that is not UTF-8
// becomes one U+FFFD, as Windows converts with the UTF-8 code page.
std::string Utf8ToUtf16Le(std::string_view text);

// The other way is Utf16ToUtf8 (text_encoding.h), shared with exported
// registry files.

}  // namespace posix_registry

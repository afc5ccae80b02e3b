#include "hive_strings.h"

namespace posix_registry {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

void AppendUtf16Le(char32_t code, std::string* out) {
  const auto unit = [out](char32_t value) {
    out->push_back(static_cast<char>(value & 0xFF));
    out->push_back(static_cast<char>((value >> 8) & 0xFF));
  };
  if (code < 0x10000) {
    unit(code);
  } else {
    code -= 0x10000;
    unit(0xD800 + (code >> 10));
    unit(0xDC00 + (code & 0x3FF));
  }
}

// Decodes one character at text[*at], advancing past it; past the longest
// start of a well-formed sequence (at least one byte) when there is none.
char32_t DecodeUtf8(std::string_view text, std::size_t* at) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(*at);
  ++*at;
  if (lead < 0x80) return lead;
  int following = 0;
  char32_t code = 0;
  unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    following = 1, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    following = 2, code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;  // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    following = 3, code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;  // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return kReplacementCharacter;
  }
  for (int i = 0; i < following; ++i) {
    if (*at == text.size()) return kReplacementCharacter;
    const unsigned char next = byte(*at);
    if (next < (i == 0 ? low : 0x80) || next > (i == 0 ? high : 0xBF)) return kReplacementCharacter;
    code = (code << 6) | (next & 0x3F);
    ++*at;
  }
  return code;
}

}  // namespace

bool IsHiveStringType(std::uint32_t type) { return type == 1 || type == 2 || type == 7; }

std::string Utf8ToUtf16Le(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (std::size_t at = 0; at < text.size();) AppendUtf16Le(DecodeUtf8(text, &at), &out);
  return out;
}

}  // namespace posix_registry

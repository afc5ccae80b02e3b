#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "text/parts_reading.h"
#include "text/text_document.h"
#include "tree_text.h"

namespace posix_registry {
namespace {

// The sections of a file in key order, each a key's line and its values.
std::vector<std::string> SectionsInOrder(bool withValues) {
  std::vector<std::string> sections;
  char line[128];
  for (int i = 0; i < 48; ++i) {
    // Each key, then a key below it and one below that, the one between
    // below a parent spelled otherwise.
    const char* below = i % 3 == 0 ? "" : (i % 3 == 1 ? "\\Mid" : "\\Mid\\Low");
    std::snprintf(line, sizeof line, "[HKEY_LOCAL_MACHINE\\%s\\k%02d%s]\n", i % 3 == 1 ? "soft" : "Soft", i / 3,
                  below);
    sections.push_back(line);
    if (withValues) sections.back() += "\"v" + std::to_string(i) + "\"=\"" + std::string(80, 'x') + "\"\n";
    sections.back() += "\n";
  }
  return sections;
}

// However a file's sections are ordered, in runs either way or in none, it
// reads as the same registry, whole or in parts; a key named in two
// sections apart keeps the value of the later one.
TEST(TextDocument, ReadsSectionsInRunsOrInNoOrderAsTheFileDoes) {
  const auto reversed = [](std::vector<std::string> s) {
    std::reverse(s.begin(), s.end());
    return s;
  };
  const struct {
    const char* what;
    std::vector<std::string> (*order)(std::vector<std::string>);
  } kOrders[] = {
      {"in order", [](std::vector<std::string> s) { return s; }},
      {"reversed", +reversed},
      {"two runs appended", [](std::vector<std::string> s) {
         std::rotate(s.begin(), s.begin() + 29, s.end());
         return s;
       }},
      {"up then down", [](std::vector<std::string> s) {
         std::reverse(s.begin() + 20, s.end());
         return s;
       }},
      {"down then up", [](std::vector<std::string> s) {
         std::reverse(s.begin(), s.begin() + 31);
         return s;
       }},
      {"runs of three each way", [](std::vector<std::string> s) {
         for (std::size_t i = 0; i + 3 <= s.size(); i += 6) std::reverse(s.begin() + i, s.begin() + i + 3);
         std::rotate(s.begin(), s.begin() + 17, s.end());
         return s;
       }},
      {"no order", [](std::vector<std::string> s) {
         std::shuffle(s.begin(), s.end(), std::mt19937(7));
         return s;
       }},
  };
  for (const bool withValues : {true, false}) {
    for (const auto& o : kOrders) {
      std::vector<std::string> sections = o.order(SectionsInOrder(withValues));
      // A key named again, further on, spelled otherwise.
      sections.insert(sections.begin() + 37, "[HKEY_LOCAL_MACHINE\\SOFT\\k05]\n\"v15\"=\"later\"\n\n");
      std::string file = "REGEDIT4\n\n";
      for (const std::string& section : sections) file += section;
      Key expected;
      TextFault fault;
      ASSERT_TRUE(ParseRegistryText(file, &expected, &fault));
      for (const std::size_t split : {std::size_t{0}, std::string::npos}) {
        SCOPED_TRACE(std::string(o.what) + (withValues ? ", with values" : ", sections only") +
                     (split == 0 ? ", in parts" : ", whole"));
        const std::size_t before = SetSplitSizeForTesting(split);
        std::unique_ptr<TextDocument> document;
        const bool read = TextDocument::Read(file, &document, &fault);
        SetSplitSizeForTesting(before);
        ASSERT_TRUE(read) << fault.line << ": " << fault.what;
        EXPECT_EQ(document->Text(), WriteRegistryText(expected));
      }
    }
  }
}

}  // namespace
}  // namespace posix_registry

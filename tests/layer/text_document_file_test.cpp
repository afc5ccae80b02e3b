// A text document against the file it stands for: whether its text fits
// what reading takes, whether the file still holds it, and the text it wrote
// taken for its own.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fs/file_system.h"
#include "step_files.h"
#include "store/load_image.h"
#include "temp_dir.h"
#include "text/regedit_format.h"
#include "text/text_document.h"
#include "text_documents.h"
#include "tree_text.h"

namespace posix_registry {
namespace {

// Whether a change's text would be over the limit is known to the byte,
// from texts that grow as they are written anew: texts with control
// characters (hex(1)), keys deep below a section, an export, an untidy file;
// as they are and with edits of every kind.
TEST(TextDocument, KnowsToTheByteWhetherItsTextFitsTheLimit) {
  const std::string deep = Repeat("\\a long key name", 40);
  const std::string kStarts[] = {
      "REGEDIT4\n",
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\"t\"=\"" + std::string(300, '\x01') + "\"\n\"u\"=\"\x7f\"\n",
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE" + deep + "]\n\"v\"=\"x\"\n",
      "\xff\xfe" + AsciiToUtf16("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n"
                                "\"e\"=hex(2):25,00,78,00,25,00,00,00\r\n\"t\"=\"\x01\x02\"\r\n"),
      kUntidyFile,
  };
  for (const std::string& start : kStarts) {
    for (const bool edited : {false, true}) {
      SCOPED_TRACE(start.substr(0, 40) + (edited ? ", edited" : ""));
      std::unique_ptr<TextDocument> document = ReadDocument(start);
      if (edited) {
        const KeyPath path = {"K", "new", "deeper", "still"};
        bool changed = false;
        document->CreateKey(path, &changed);
        document->SetValue(path, "bin", {3, std::string(500, '\xff')}, &changed);
        document->SetValue(path, "t", {1, std::string(200, '\n') + '\0'}, &changed);
        document->SetValue({"K"}, "q\"\\", {1, std::string(100, '"') + '\0'}, &changed);
      }
      const std::size_t size = document->Text().size();
      for (const std::size_t limit : {size - 1, size}) {
        const std::uint64_t before = SetMaxTextSizeForTesting(limit);
        const bool over = document->WouldExceedSizeLimit();
        SetMaxTextSizeForTesting(before);
        EXPECT_EQ(over, limit < size) << "at " << limit;
      }
    }
  }
}

// Whether the file holds exactly what the image was read from, or what it
// last wrote: one byte more, less or different is a file to read again.
TEST(TextDocument, MatchesOnlyTheFileItWasReadFromOrLastWrote) {
  TempDir dir;
  PosixFileSystem files;
  const auto matches = [&](const TextDocument& document, const std::string& contents) {
    WriteWholeFile(dir.File("f.reg"), contents);
    int fd = -1;
    FileStatus status;
    EXPECT_EQ(files.OpenForReading(dir.File("f.reg"), &fd, &status), 0);
    const bool same = document.MatchesFile(files, fd);
    files.Close(fd);
    return same;
  };
  std::unique_ptr<TextDocument> document = ReadDocument(kUntidyFile);
  EXPECT_TRUE(matches(*document, kUntidyFile));
  EXPECT_FALSE(matches(*document, kUntidyFile + "\n"));
  EXPECT_FALSE(matches(*document, kUntidyFile.substr(0, kUntidyFile.size() - 1)));
  std::string changed = kUntidyFile;
  changed[changed.size() / 2] ^= 1;
  EXPECT_FALSE(matches(*document, changed));

  bool created = false;
  document->CreateKey({"New"}, &created);
  const std::string written = document->Text();
  EXPECT_TRUE(matches(*document, written));
  EXPECT_FALSE(matches(*document, kUntidyFile));
  EXPECT_FALSE(matches(*document, written + "x"));
  EXPECT_FALSE(EmptyRegistryImage()->MatchesFile(files, -1));
}

// Having written a file that was not canonical, the registry takes the text
// it wrote for its own: it answers, matches the file and writes on as before.
TEST(TextDocument, TakesTheTextItWroteForItsOwn) {
  TempDir dir;
  PosixFileSystem files;
  Key expected;
  TextFault fault;
  ASSERT_TRUE(ParseRegistryText(kUntidyFile, &expected, &fault));
  std::unique_ptr<TextDocument> document = ReadDocument(kUntidyFile);
  const auto set = [&](const KeyPath& path, const std::string& name, const Value& value) {
    bool changed = false;
    ASSERT_EQ(document->SetValue(path, name, value, &changed), ERROR_SUCCESS);
    expected.Find(path)->values[name] = value;
  };
  set({"a"}, "new", {1, std::string("v\0", 2)});
  FileReplacement replacement(files, dir.File("f.reg"));
  ASSERT_EQ(replacement.Hold(FileStatus{}), 0);
  ASSERT_EQ(document->WriteTo(replacement), 0);
  ASSERT_EQ(replacement.Commit(), 0);
  const std::string written = WriteRegistryText(expected);
  ASSERT_EQ(ReadWholeFile(dir.File("f.reg")), written);

  EXPECT_EQ(document->Text(), written);
  Value value;
  ASSERT_EQ(document->QueryValue({"A"}, "PATH", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, expected.Find({"a"})->values.find("path")->second);
  EXPECT_TRUE(document->HasKey({"B", "Deep", "ER"}));
  int fd = -1;
  FileStatus status;
  ASSERT_EQ(files.OpenForReading(dir.File("f.reg"), &fd, &status), 0);
  EXPECT_TRUE(document->MatchesFile(files, fd));
  files.Close(fd);
  set({"b", "deep", "er"}, "v", {4, std::string("\1\2\3\4", 4)});
  EXPECT_EQ(document->Text(), WriteRegistryText(expected));
}

// Every value of expected, as the document answers it.
void ExpectAnswers(const TextDocument& document, const Key& expected, KeyPath* path) {
  for (const auto& [name, value] : expected.values) {
    Value answer;
    EXPECT_EQ(document.QueryValue(*path, name, &answer), ERROR_SUCCESS) << name;
    EXPECT_EQ(answer, value) << name;
  }
  for (const auto& [name, subkey] : expected.subkeys) {
    path->push_back(name);
    ExpectAnswers(document, *subkey, path);
    path->pop_back();
  }
}

// A file whose keys list their lines out of name order, each line canonical:
// the first write puts the lines of such keys in order in the registry's own
// copy, so that it and every write after copy them, and it reads nothing
// back. Whatever surrounds the keys, few values or many, short lines or long,
// what is written, answered and matched is as the whole registry would have
// it, write after write, beside keys canonical already and keys left to the
// writer (where those are most of the file, it is read back as before).
TEST(TextDocument, WritesOnAsTheFileWouldAfterPuttingAKeysLinesInOrder) {
  std::string many = "[HKEY_LOCAL_MACHINE\\M]\n";
  for (int i = 1100; i > 0; --i) many += "\"v" + std::to_string(i) + "\"=dword:0000000" + std::to_string(i % 10) + "\n";
  const std::string unordered = "\"b\"=\"2\"\n\"a\"=\"1\"\n";
  std::string canonical;
  for (const char key : {'0', '1', '2', '3'}) canonical += std::string("[HKEY_LOCAL_MACHINE\\") + key + "]\n\"v\"=\"1\"\n\n";
  const struct {
    const char* what;
    std::string keys;
    bool readsNothing;
  } kCases[] = {
      {"few values, one named with a line break, one a default",
       "[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:0000000a\n\"w\nv\"=\"q\"\n@=\"d\"\n\n"
       "[HKEY_LOCAL_MACHINE\\B]\n\"z\"=\"1\"\n\"y\"=hex:01,02\n\n",
       true},
      {"a comment, two blank lines, none at the end",
       "[HKEY_LOCAL_MACHINE\\A]\n" + unordered + ";c\n\n[HKEY_LOCAL_MACHINE\\B]\n" + unordered +
           "\n\n[HKEY_LOCAL_MACHINE\\C]\n" + unordered,
       false},
      {"a key of many values between keys of few",
       "[HKEY_LOCAL_MACHINE\\A]\n" + unordered + "\n" + many + "\n[HKEY_LOCAL_MACHINE\\Z]\n" + unordered + "\n", true},
      {"a long line", "[HKEY_LOCAL_MACHINE\\A]\n\"b\"=\"" + std::string(70000, 'x') + "\"\n\"a\"=\"1\"\n\n"
                      "[HKEY_LOCAL_MACHINE\\B]\n" + unordered + "\n",
       true},
      {"a key below one put in order, and one not canonical",
       "[HKEY_LOCAL_MACHINE\\A]\n" + unordered + "\n[HKEY_LOCAL_MACHINE\\A\\b]\n" + unordered +
           "\n[HKEY_LOCAL_MACHINE\\C]\n\"b\"=dword:0000000A\n\"a\"=\"1\"\n\n",
       true},
  };
  TempDir dir;
  StepFiles files;
  int reads = 0;
  files.before = [&reads](const std::string& step) {
    reads += step == "ReadAt" ? 1 : 0;
    return 0;
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string file = "REGEDIT4\n\n" + canonical + c.keys;
    Key expected;
    TextFault fault;
    ASSERT_TRUE(ParseRegistryText(file, &expected, &fault)) << fault.line << ": " << fault.what;
    std::unique_ptr<TextDocument> document = ReadDocument(file);
    const KeyPath kSets[][2] = {{{"N"}, {"n"}}, {{"A"}, {"a0"}}, {{"B"}, {"c"}}};
    for (const auto& set : kSets) {
      const KeyPath& path = set[0];
      const std::string& name = set[1][0];
      bool changed = false;
      ASSERT_EQ(document->CreateKey(path, &changed), ERROR_SUCCESS);
      ASSERT_EQ(document->SetValue(path, name, Value{4, "\1\2\3\4"}, &changed), ERROR_SUCCESS);
      expected.FindOrCreate(path, &changed).values[name] = Value{4, "\1\2\3\4"};
      FileReplacement replacement(files, dir.File("f.reg"));
      ASSERT_EQ(replacement.Hold(FileStatus{}), 0);
      reads = 0;
      ASSERT_EQ(document->WriteTo(replacement), 0);
      EXPECT_TRUE(!c.readsNothing || reads == 0) << "read back after setting " << name;
      ASSERT_EQ(replacement.Commit(), 0);
      const std::string written = WriteRegistryText(expected);
      ASSERT_EQ(ReadWholeFile(dir.File("f.reg")), written) << "after setting " << name;
      EXPECT_EQ(document->Text(), written);
      KeyPath root;
      ExpectAnswers(*document, expected, &root);
      int fd = -1;
      FileStatus status;
      ASSERT_EQ(files.OpenForReading(dir.File("f.reg"), &fd, &status), 0);
      EXPECT_TRUE(document->MatchesFile(files, fd));
      files.Close(fd);
    }
  }
}

}  // namespace
}  // namespace posix_registry

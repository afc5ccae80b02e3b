// A hive under writers killed at random instants and processes changing it
// at once: hivex and regfexport read the old hive or the new, and no change
// is lost.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hive_fixture.h"
#include "layer_test.h"

namespace {

using Clock = std::chrono::steady_clock;
using test_hive::Entry;
using test_hive::Exported;
using test_hive::StoredBytes;
using test_hive::Utf16;

// Rounds stop at this count or after this long, whichever comes first.
constexpr int kMaxRounds = 150;
constexpr auto kTimeBudget = std::chrono::seconds(10);

int SetInProcess(const std::string& path, const char* name, const std::string& text) {
  HKEY key = nullptr;
  LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                nullptr);
  if (result == ERROR_SUCCESS) {
    result = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
  }
  return result == ERROR_SUCCESS ? 0 : 1;
}

pid_t StartWriter(int round) {
  const pid_t pid = fork();
  if (pid == 0) _exit(SetInProcess("Software\\Crash", "Round", std::to_string(round)));
  return pid;
}

// A hive of a few hundred kilobytes, so that a change takes long enough to
// be caught half-way.
std::vector<Entry> Filler() {
  std::vector<Entry> entries;
  for (int i = 0; i < 300; ++i) {
    entries.push_back({"Vendor" + std::to_string(i), "Text", REG_SZ, Utf16(std::string(2000, static_cast<char>('A' + i % 26)))});
  }
  return entries;
}

// From the first filler key on.
std::string Tail(const std::string& exported) {
  const std::size_t start = exported.find("Key path: ROOT\\Vendor0\n");
  return start == std::string::npos ? "<no filler>" : exported.substr(start);
}

TEST_F(LayerTest, HiveWritersKilledAtRandomInstantsLeaveTheOldHiveOrTheNew) {
  UseFile(dir.File("SOFTWARE"));
  test_hive::WriteHive(file, Filler());
  auto changeTime = std::chrono::microseconds::max();
  int status = 0;
  for (int round = 0; round < 3; ++round) {
    const auto started = Clock::now();
    waitpid(StartWriter(round), &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    changeTime = std::min(changeTime, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started));
  }
  const std::string filler = Exported(file);

  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> delay(0, changeTime.count() * 3 / 2);
  std::string last = Utf16("2");
  int killedBefore = 0, killedAfter = 0;
  const auto deadline = Clock::now() + kTimeBudget;
  for (int round = 3; round < kMaxRounds && Clock::now() < deadline; ++round) {
    const pid_t writer = StartWriter(round);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    kill(writer, SIGKILL);
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    const std::string now = StoredBytes(file, "Crash", "Round");
    ASSERT_TRUE(now == last || now == Utf16(std::to_string(round))) << "round " << round << ": " << now;
    (now == last ? killedBefore : killedAfter)++;
    last = now;
    // Everything else as it was, as regfexport reads it.
    const std::string exported = Exported(file);
    ASSERT_EQ(Tail(exported), Tail(filler)) << exported.substr(0, 400);
  }
  EXPECT_GT(killedBefore + killedAfter, 0);
  // The next writer clears what a killed one left.
  ASSERT_EQ(SetInProcess("Software\\Crash", "Round", "done"), 0);
  EXPECT_FALSE(FileExists(file + ".tmp"));
  EXPECT_EQ(StoredBytes(file, "Crash", "Round"), Utf16("done"));
}

TEST_F(LayerTest, ProcessesChangingAHiveAtOnceLoseNothing) {
  constexpr int kProcesses = 4;
  constexpr int kChangesEach = 10;
  UseFile(dir.File("SOFTWARE"));
  test_hive::WriteHive(file, {{"WOW6432Node", nullptr}});
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      int failed = 0;
      for (int i = 0; i < kChangesEach; ++i) {
        failed |= SetInProcess("Software\\P" + std::to_string(p) + "\\K" + std::to_string(i), "n", std::to_string(i));
      }
      _exit(failed);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string exported = Exported(file);
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kChangesEach; ++i) {
      const std::string key = "P" + std::to_string(p) + "\\K" + std::to_string(i);
      EXPECT_EQ(StoredBytes(file, "WOW6432Node\\" + key, "n"), Utf16(std::to_string(i))) << key;
      EXPECT_NE(exported.find("Key path: ROOT\\WOW6432Node\\" + key + "\nKey: K" + std::to_string(i) +
                              "\nValue: 0 n\n"),
                std::string::npos)
          << key;
    }
  }
}

}  // namespace

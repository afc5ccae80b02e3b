// Runs the built trenlist on SOFTWARE hives of offline Windows images and
// checks its output, its exit status and, through regfexport, the hive it
// leaves.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hive_fixture.h"

extern char** environ;

namespace {

using test_hive::Entry;
using test_hive::Exported;
using test_hive::Utf16;

const std::string kBanner = "TideRunner Enabler for Morvanex Torvo - version 6.0.3.68\n";
const std::string kPrerequisites = kBanner +
    "Tiderunner installed at C:\\Program Files\\Morvanex\\TideRunner\\trmain.exe\n"
    "Torvo installed at C:\\Program Files\\Morvanex\\Torvo\n";
const std::string kStandardFound =
    "Torvo Enterprise is not installed\n"
    "Torvo Standard is installed at C:\\Program Files\\Morvanex\\Torvo\\torvo.exe\n";
const std::string kRegistrationKey =
    "creating tiderunner key Software\\Morvanex\\TideRunner\\1.5\\RegisteredProducts\\";
const std::string kStandardCreated = kRegistrationKey +
    "{5E31B7D2-2C4F-13a9-9B21-0060B7C4E1D5}\n"
    "creating tiderunner key Software\\Morvanex\\TideRunner\\Sequences\\Torvo Standard\n"
    "creating tiderunner key Software\\Morvanex\\TideRunner\\Sequences\\Torvo Standard\\6.0\n"
    "creating tiderunner key Software\\Morvanex\\TideRunner\\Sequences\\Torvo Standard\\6.0\\English\n";
const std::string kEnterpriseCreated = kPrerequisites +
    "Torvo Enterprise is installed at C:\\Program Files\\Morvanex\\Torvo\\torvohub.exe\n" + kRegistrationKey +
    "{5E31B7D0-2C4F-13a9-9B21-0060B7C4E1D5}\n"
    "creating tiderunner key Software\\Morvanex\\TideRunner\\Sequences\\Torvo Enterprise\n"
    "creating tiderunner key Software\\Morvanex\\TideRunner\\Sequences\\Torvo Enterprise\\6.0\n"
    "creating tiderunner key Software\\Morvanex\\TideRunner\\Sequences\\Torvo Enterprise\\6.0\\English\n";
constexpr std::uint32_t kString = 1;  // REG_SZ

const std::string kNotInstalled =
    "Tiderunner is not installed. Please run trinstall.exe and then run trenlist again.\n";

// A machine with the update service 1.5 and the product, installed under
// prefix ("" or the 32-bit view's "WOW6432Node\\"), with one edition or both.
std::vector<Entry> Machine(const std::string& prefix, bool bothEditions, bool wow64Key) {
  const std::string appPaths = prefix + "Microsoft\\Windows\\CurrentVersion\\App Paths\\";
  std::vector<Entry> entries = {
      {appPaths + "TRMAIN.EXE", "", kString, Utf16("C:\\Program Files\\Morvanex\\TideRunner\\trmain.exe")},
      {appPaths + "torvo.exe", "", kString, Utf16("C:\\Program Files\\Morvanex\\Torvo\\torvo.exe")},
      {prefix + "Morvanex\\InstalledApps", "TORVO", kString, Utf16("C:\\Program Files\\Morvanex\\Torvo")},
      {prefix + "Morvanex\\TideRunner\\1.5", nullptr},
  };
  if (bothEditions) {
    entries.push_back({appPaths + "torvohub.exe", "", kString, Utf16("C:\\Program Files\\Morvanex\\Torvo\\torvohub.exe")});
  }
  if (wow64Key) entries.push_back({"WOW6432Node", nullptr});
  return entries;
}

struct Result {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

class HiveTrenlistTest : public ::testing::Test {
 protected:
  void SetUp() override { hive = dir.File("SOFTWARE"); }

  pid_t Start(const std::string& view, int run) const {
    std::vector<std::string> environment = {"WINREG_HKLM=" + hive, "WINREG_VIEW=" + view};
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string setting = *variable;
      if (setting.rfind("WINREG_HKLM=", 0) != 0 && setting.rfind("WINREG_VIEW=", 0) != 0) {
        environment.push_back(setting);
      }
    }
    const std::string out = OutputFile(run, "out"), err = OutputFile(run, "err");
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> envp;
      for (std::string& variable : environment) envp.push_back(variable.data());
      envp.push_back(nullptr);
      dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
      dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      char* argv[] = {const_cast<char*>(TRENLIST_BINARY), nullptr};
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    return pid;
  }
  Result Finish(pid_t pid, int run) const {
    Result result;
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadWholeFile(OutputFile(run, "out"));
    result.err = ReadWholeFile(OutputFile(run, "err"));
    return result;
  }
  Result Run(const std::string& view = "") const { return Finish(Start(view, 0), 0); }
  std::string OutputFile(int run, const char* stream) const {
    return dir.File(std::string(stream) + std::to_string(run));
  }
  static std::string Expected(const std::string& name) {
    return ReadWholeFile(std::string(EXPECTED_DIR) + "/" + name);
  }

  TempDir dir;
  std::string hive;
};

TEST_F(HiveTrenlistTest, EnrolsTheImageInEitherViewAndRegfexportAgrees) {
  const struct {
    const char* what;
    std::vector<Entry> machine;
    const char* view;
    std::string out;
    const char* expected;  // regfexport's reading of the hive left
  } cases[] = {
      {"32-bit Windows, one view", Machine("", false, false), "", kPrerequisites + kStandardFound + kStandardCreated,
       "standard-edition-32-bit-windows.txt"},
      {"64-bit Windows, 32-bit installers, 32-bit view", Machine("WOW6432Node\\", true, true), "32",
       kEnterpriseCreated, "both-editions-32-bit-view.txt"},
      {"64-bit Windows, 64-bit installers, 64-bit view", Machine("", true, true), "64", kEnterpriseCreated,
       "both-editions-64-bit-view.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_hive::WriteHive(hive, c.machine);
    const Result first = Run(c.view);
    EXPECT_EQ(first.out, c.out);
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.status, 0);
    const std::string enrolled = ReadWholeFile(hive);
    EXPECT_EQ(Exported(hive), Expected(c.expected));

    const Result second = Run(c.view);
    EXPECT_NE(second.out.find(" is already TideRunner enabled\n"), std::string::npos) << second.out;
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(ReadWholeFile(hive), enrolled);
  }
}

TEST_F(HiveTrenlistTest, MissingPrerequisiteEndsWithStatusOneAndWritesNothing) {
  std::vector<Entry> noVersion = Machine("", false, false);
  noVersion.back().key = "Morvanex\\TideRunner\\1.4";
  const struct {
    const char* what;
    std::vector<Entry> machine;
    const char* view;
    std::string out;
  } cases[] = {
      {"an empty hive", {}, "32", kBanner + kNotInstalled},
      {"installed for the other view", Machine("WOW6432Node\\", false, true), "64", kBanner + kNotInstalled},
      {"no 1.5 key", noVersion, "32",
       kBanner + "Tiderunner installed at C:\\Program Files\\Morvanex\\TideRunner\\trmain.exe\n"
                 "This does not appear to be version 1.5. Please run trinstall.exe and then run trenlist again.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_hive::WriteHive(hive, c.machine);
    const std::string before = ReadWholeFile(hive);
    const Result run = Run(c.view);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadWholeFile(hive), before);
    EXPECT_FALSE(FileExists(hive + ".lock"));
  }
}

TEST_F(HiveTrenlistTest, DirtyHiveIsReadAndLeftAsItWas) {
  test_hive::WriteHive(hive, Machine("", false, false), true);
  const std::string before = ReadWholeFile(hive);
  const Result run = Run();
  EXPECT_EQ(run.out, kPrerequisites + kStandardFound + kRegistrationKey +
                         "{5E31B7D2-2C4F-13a9-9B21-0060B7C4E1D5}\nUnable to create key\n");
  EXPECT_EQ(run.err, "registry: " + hive +
                         ": the hive was not closed cleanly (hibernation, fast start-up or a crash left changes in "
                         "its logs); it is read but never changed: start Windows and shut it down fully first\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadWholeFile(hive), before);
}

TEST_F(HiveTrenlistTest, RunsAtOnceEnrolTheImageOnce) {
  constexpr int kRuns = 4;
  test_hive::WriteHive(hive, Machine("", false, false));
  std::vector<pid_t> runs;
  for (int run = 0; run < kRuns; ++run) runs.push_back(Start("", run));
  for (int run = 0; run < kRuns; ++run) {
    const Result result = Finish(runs[run], run);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.rfind(kPrerequisites + kStandardFound, 0), 0u) << result.out;
  }
  EXPECT_EQ(Exported(hive), Expected("standard-edition-32-bit-windows.txt"));
  EXPECT_FALSE(FileExists(hive + ".tmp"));
}

TEST_F(HiveTrenlistTest, RunKilledAtAnyInstantLeavesAHiveTheNextRunCompletes) {
  constexpr int kMaxRounds = 30;
  std::vector<Entry> machine = Machine("", false, false);
  for (int i = 0; i < 300; ++i) {
    machine.push_back({"Filler\\Key" + std::to_string(i), "Text", kString, Utf16(std::string(7500, static_cast<char>('A' + i % 26)))});
  }
  test_hive::WriteHive(hive, machine);
  const std::string pristine = ReadWholeFile(hive);
  // Kills land while the run changes the hive: after the time it takes to
  // read it, and before a full run would have ended.
  const auto timed = [this] {
    const auto started = std::chrono::steady_clock::now();
    Run();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  };
  const long fullRun = timed();
  const std::string enrolled = Exported(hive);
  const long readingRun = timed();  // finds the edition enabled

  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> delay(std::min(readingRun, fullRun), fullRun);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  int round = 0;
  for (; round < kMaxRounds && std::chrono::steady_clock::now() < deadline; ++round) {
    WriteWholeFile(hive, pristine);
    const pid_t run = Start("", 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    kill(run, SIGKILL);
    Finish(run, 0);
    const std::string left = Exported(hive);
    ASSERT_EQ(left.find("<regfexport failed>"), std::string::npos) << "round " << round << "\n" << left;
    ASSERT_NE(left.find("Key path: ROOT\\Filler\\Key299\n"), std::string::npos) << "round " << round;

    const Result next = Run();
    EXPECT_EQ(next.status, 0) << "round " << round;
    EXPECT_EQ(next.err, "") << "round " << round;
    // A run killed once the registration key was made leaves the edition
    // reported as enabled with its sequence keys still to make; otherwise
    // the next run enrols it, clearing what the killed one left.
    if (next.out.find("already TideRunner enabled") == std::string::npos) {
      EXPECT_EQ(Exported(hive), enrolled) << "round " << round;
      EXPECT_FALSE(FileExists(hive + ".tmp"));
    }
  }
  EXPECT_GT(round, 0);
}

// The hive where it lives: on the image's NTFS partition, here a file system
// made by mkntfs, loop-mounted with ntfs-3g (as is, and with POSIX
// permissions kept, where the hive's mode and owner are not this process's).
class NtfsImageTest : public HiveTrenlistTest {
 protected:
  void SetUp() override {
    HiveTrenlistTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "mounting the NTFS image needs root";
    if (system("command -v mkntfs >/dev/null && command -v ntfs-3g >/dev/null") != 0) {
      GTEST_SKIP() << "mkntfs or ntfs-3g is not installed (Debian package ntfs-3g)";
    }
    image = dir.File("ntfs.img");
    mountPoint = dir.File("mnt");
    ASSERT_EQ(Shell("truncate -s 16M " + image + " && mkntfs -F -Q -q " + image + " 2>/dev/null && mkdir " + mountPoint), 0);
  }
  void TearDown() override {
    if (mounted) Shell("umount " + mountPoint);
  }
  static int Shell(const std::string& command) { return system(command.c_str()); }
  // False when this machine refuses the mount (a container without FUSE).
  bool Mount(const std::string& options) {
    mounted = Shell("ntfs-3g -o loop" + options + " " + image + " " + mountPoint + " 2>/dev/null") == 0;
    return mounted;
  }
  void Unmount() {
    ASSERT_EQ(Shell("umount " + mountPoint), 0);
    mounted = false;
  }

  std::string image, mountPoint;
  bool mounted = false;
};

TEST_F(NtfsImageTest, EnrolsAnImageOnItsNtfsPartition) {
  for (const std::string options : {"", ",permissions"}) {
    SCOPED_TRACE("mounted with -o loop" + options);
    if (!Mount(options)) GTEST_SKIP() << "this machine refuses to mount the NTFS image (ntfs-3g -o loop)";
    const std::string config = mountPoint + "/Windows/System32/config";
    ASSERT_EQ(Shell("mkdir -p " + config), 0);
    hive = config + "/SOFTWARE";
    test_hive::WriteHive(hive, Machine("", false, false));
    if (!options.empty()) {
      ASSERT_EQ(Shell("chmod 600 " + hive + " && chown 65534 " + hive), 0);
    }

    const Result first = Run();
    EXPECT_EQ(first.out, kPrerequisites + kStandardFound + kStandardCreated);
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.status, 0);
    EXPECT_FALSE(FileExists(hive + ".tmp"));
    struct stat kept {};
    ASSERT_EQ(stat(hive.c_str(), &kept), 0);
    if (!options.empty()) {
      EXPECT_EQ(kept.st_mode & 07777, 0600u);
      EXPECT_EQ(kept.st_uid, 65534u);
    }
    Unmount();  // what the next boot of the image will find
    ASSERT_TRUE(Mount(options));
    EXPECT_EQ(Exported(hive), Expected("standard-edition-32-bit-windows.txt"));
    EXPECT_NE(Run().out.find("Torvo Standard is already TideRunner enabled\n"), std::string::npos);
    Unmount();
  }
}

}  // namespace

// How trenlist and the registry layer scale with the size of the registry.
// On registries of 1 thousand, 100 thousand and 1 million values it runs,
// side by side: a full registration of the built program, cat of the
// registered file next to an already-enabled run on it (and on the same
// registered file with its keys' values out of name order, and with its
// sections in reverse order and CRLF line ends), full registrations
// on copies not in canonical form yet (every key's values out of name order;
// sections in reverse order with CRLF), one change through the layer with
// the registry in memory, and cp of the file followed by sync. Then, unless
// told --no-shapes, it runs a full registration on files of pathological
// shapes, for their peak memory. It prints the tables docs/scaling.md shows.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "api/environment.h"
#include "api/testing_hooks.h"
#include "posix_registry.h"
#include "registries.h"
#include "temp_dir.h"
#include "tree_text.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;

struct Run {
  double seconds;
  double peakMegabytes;
};

// Runs a program to its end with standard output discarded.
Run Spawn(std::vector<std::string> arguments, const std::string& registry = "") {
  std::vector<std::string> environment = {"WINREG_HKLM=" + registry};
  for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
  std::vector<char*> argv, envp;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto started = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) std::abort();
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", arguments[0].c_str());
    std::abort();
  }
  return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// Writes a file in a process of its own: a child's peak memory counts that
// of the process it was forked from, so this one must stay small.
void Generate(const std::string& file, const std::function<std::string()>& text) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::ofstream(file, std::ios::binary) << text();
    _exit(0);
  }
  waitpid(pid, nullptr, 0);
}

double Median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double Megabytes(const std::string& file) { return static_cast<double>(std::filesystem::file_size(file)) / 1e6; }

// One RegSetValueExA through the layer, the registry already in memory.
std::vector<double> OneChange(const std::string& registry) {
  // The functions read WINREG_HKLM once: each registry here is set this way.
  const posix_registry::Settings settings = posix_registry::SettingsFrom(registry.c_str(), nullptr, nullptr);
  posix_registry::UseSettingsForTesting(&settings);
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Morvanex\\Bench", 0, nullptr, 0, KEY_WRITE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    std::abort();
  }
  std::vector<double> samples;
  for (std::uint32_t count = 1; count <= kRounds + 1; ++count) {
    const auto started = Clock::now();
    if (RegSetValueExA(key, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), 4) != ERROR_SUCCESS) {
      std::abort();
    }
    if (count > 1) samples.push_back(std::chrono::duration<double>(Clock::now() - started).count());
  }
  RegCloseKey(key);
  posix_registry::UseSettingsForTesting(nullptr);
  return samples;
}

// An already-enabled run, and cat of the same file next to it.
struct EnabledRuns {
  std::vector<double> cat, enabled;
};

struct SizeResult {
  std::size_t values;
  std::string base;
  double megabytes, cat, enabled, full, fullOutOfOrder, fullUntidy, copySync, peak, change;
  // On the registered file reshaped (values out of order; untidy): cat and
  // an already-enabled run.
  double catReshaped[2], enabledReshaped[2];
};

// Everything that runs in processes of their own. A spawned process's peak
// memory counts this one's, so the changes through the layer come after.
SizeResult MeasureSize(const std::string& directory, std::size_t values) {
  const std::string base = directory + "/base-" + std::to_string(values) + ".reg";
  const std::string untidy = directory + "/untidy.reg";
  const std::string outOfOrder = directory + "/out-of-order.reg";
  const std::string work = directory + "/work.reg";
  const std::string copy = directory + "/copy.reg";
  Generate(base, [values] { return GenerateRegistry(values); });
  Generate(untidy, [values] { return Untidy(GenerateRegistry(values)); });
  Generate(outOfOrder, [values] { return ValuesOutOfOrder(GenerateRegistry(values)); });
  const auto fresh = [&work](const std::string& from) {
    std::filesystem::copy_file(from, work, std::filesystem::copy_options::overwrite_existing);
  };

  const std::string enabledOutOfOrder = directory + "/enabled-out-of-order.reg";
  const std::string enabledUntidy = directory + "/enabled-untidy.reg";
  std::vector<double> full, fullOutOfOrder, fullUntidy, copySync;
  EnabledRuns enabled, enabledReshaped[2];
  double peak = 0;
  for (int round = 0; round < kRounds; ++round) {
    fresh(base);
    Run run = Spawn({TRENLIST_BINARY}, work);
    full.push_back(run.seconds);
    peak = std::max(peak, run.peakMegabytes);
    if (round == 0) {
      Generate(enabledOutOfOrder, [&work] { return ValuesOutOfOrder(ReadWholeFile(work)); });
      Generate(enabledUntidy, [&work] { return Untidy(ReadWholeFile(work)); });
    }
    // cat reads the file the already-enabled run reads, next to it, first
    // in one round and second in the next: what the registration left the
    // machine doing falls on both alike.
    for (auto [file, runs] : {std::pair(&work, &enabled), std::pair(&enabledOutOfOrder, &enabledReshaped[0]),
                              std::pair(&enabledUntidy, &enabledReshaped[1])}) {
      const auto timeCat = [&] { runs->cat.push_back(Spawn({"/bin/cat", *file}).seconds); };
      if (round % 2 == 0) timeCat();
      run = Spawn({TRENLIST_BINARY}, *file);
      runs->enabled.push_back(run.seconds);
      peak = std::max(peak, run.peakMegabytes);
      if (round % 2 == 1) timeCat();
    }
    for (auto [from, times] : {std::pair(&outOfOrder, &fullOutOfOrder), std::pair(&untidy, &fullUntidy)}) {
      fresh(*from);
      run = Spawn({TRENLIST_BINARY}, work);
      times->push_back(run.seconds);
      peak = std::max(peak, run.peakMegabytes);
    }
    copySync.push_back(Spawn({"/bin/cp", base, copy}).seconds + Spawn({"/bin/sync", copy}).seconds);
  }
  return {values,
          base,
          Megabytes(base),
          Median(enabled.cat),
          Median(enabled.enabled),
          Median(full),
          Median(fullOutOfOrder),
          Median(fullUntidy),
          Median(copySync),
          peak,
          0,
          {Median(enabledReshaped[0].cat), Median(enabledReshaped[1].cat)},
          {Median(enabledReshaped[0].enabled), Median(enabledReshaped[1].enabled)}};
}

// What a change costs, from a full registration's nine: the registration
// less an already-enabled run, shared out; and that over cp + sync.
void PrintChange(double full, const SizeResult& r) {
  const double change = (full - r.enabled) / 9;
  std::printf(" %.0f ms | %.1f ms | %.2f |", full * 1e3, change * 1e3, change / r.copySync);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  bool shapes = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--no-shapes") {
      shapes = false;
    } else {
      sizes.push_back(std::stoul(argv[i]));
    }
  }
  if (sizes.empty()) sizes = {1000, 100000, 1000000};
  std::string directory = (std::filesystem::temp_directory_path() / "trenlist-bench-XXXXXX").string();
  if (mkdtemp(directory.data()) == nullptr) std::abort();

  std::vector<SizeResult> results;
  for (const std::size_t values : sizes) results.push_back(MeasureSize(directory, values));

  const std::string file = directory + "/shape.reg";
  if (shapes) std::printf("| shape (full registration) | file | peak RSS | ÷ file |\n|---|---:|---:|---:|\n");
  for (std::size_t shape = 0; shapes && shape < std::size(kShapes); ++shape) {
    Generate(file, [shape] { return Pathological(shape, 50'000'000); });
    const double megabytes = Megabytes(file);
    const Run run = Spawn({TRENLIST_BINARY}, file);
    std::printf("| %s | %.1f MB | %.1f MB | %.2f |\n", kShapes[shape], megabytes, run.peakMegabytes,
                run.peakMegabytes / megabytes);
    std::fflush(stdout);
  }

  std::printf("\n| values | file | cat | already enabled | ÷ cat | values out of order: cat | already enabled "
              "| ÷ cat | untidy text: cat | already enabled | ÷ cat | peak RSS ÷ file |\n"
              "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const SizeResult& r : results) {
    std::printf("| %zu | %.1f MB | %.1f ms | %.1f ms | %.1f |", r.values, r.megabytes, r.cat * 1e3, r.enabled * 1e3,
                r.enabled / r.cat);
    for (int shape = 0; shape < 2; ++shape) {
      std::printf(" %.1f ms | %.1f ms | %.1f |", r.catReshaped[shape] * 1e3, r.enabledReshaped[shape] * 1e3,
                  r.enabledReshaped[shape] / r.catReshaped[shape]);
    }
    std::printf(" %.2f |\n", r.peak / r.megabytes);
  }
  std::printf("\n| values | cp + sync | full registration | a change | ÷ (cp + sync) | values out of order | a change "
              "| ÷ (cp + sync) | from untidy text | a change | ÷ (cp + sync) | one change in process | ÷ (cp + sync) |\n"
              "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (SizeResult& r : results) {
    const std::string work = directory + "/work.reg";
    std::filesystem::copy_file(r.base, work, std::filesystem::copy_options::overwrite_existing);
    r.change = Median(OneChange(work));
    std::printf("| %zu | %.1f ms |", r.values, r.copySync * 1e3);
    for (const double full : {r.full, r.fullOutOfOrder, r.fullUntidy}) PrintChange(full, r);
    std::printf(" %.1f ms | %.2f |\n", r.change * 1e3, r.change / r.copySync);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(directory);
  return 0;
}

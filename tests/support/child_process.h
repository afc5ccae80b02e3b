#pragma once

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Whom a child process runs as: numeric ids, so that no user or group need
// exist on the machine.
struct Identity {
  uid_t user;
  gid_t group;
  std::vector<gid_t> groups;  // the supplementary groups
};

// What checks run in a child process found wrong, and what it wrote on
// standard error.
struct ChildReport {
  std::string wrong;
  std::string errors;
};

namespace child_process {

inline void ReadInto(int fd, std::string* into, bool* open) {
  char chunk[4096];
  const ssize_t count = read(fd, chunk, sizeof chunk);
  if (count > 0) {
    into->append(chunk, static_cast<std::size_t>(count));
  } else if (count == 0 || errno != EINTR) {
    *open = false;
  }
}

}  // namespace child_process

// Runs checks in a child process, as identity when one is given (the caller
// is then root), with its standard error captured. A child that has not
// finished when the watchdog bites is killed, and says so: a hang fails the
// test instead of holding it up.
inline ChildReport RunInChild(const std::function<std::string()>& checks,
                              const Identity* identity = nullptr, int watchdogSeconds = 20) {
  int report[2], errors[2];
  if (pipe(report) != 0 || pipe(errors) != 0) return {"no pipe", ""};
  std::fflush(nullptr);  // or the child writes out what the parent has buffered
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    close(errors[0]);
    dup2(errors[1], 2);
    std::string found;
    if (identity != nullptr &&
        (setgroups(identity->groups.size(), identity->groups.data()) != 0 ||
         setresgid(identity->group, identity->group, identity->group) != 0 ||
         setresuid(identity->user, identity->user, identity->user) != 0)) {
      found = "cannot become user " + std::to_string(identity->user);
    }
    if (found.empty()) found = checks();
    const ssize_t written = write(report[1], found.data(), found.size());
    _exit(written == static_cast<ssize_t>(found.size()) ? 0 : 1);
  }
  close(report[1]);
  close(errors[1]);
  ChildReport result;
  bool reportOpen = true, errorsOpen = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(watchdogSeconds);
  while ((reportOpen || errorsOpen) && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{reportOpen ? report[0] : -1, POLLIN, 0}, {errorsOpen ? errors[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, 100) <= 0) continue;
    if (fds[0].revents != 0) child_process::ReadInto(report[0], &result.wrong, &reportOpen);
    if (fds[1].revents != 0) child_process::ReadInto(errors[0], &result.errors, &errorsOpen);
  }
  if (reportOpen || errorsOpen) {
    kill(pid, SIGKILL);
    result.wrong += "still running after " + std::to_string(watchdogSeconds) + " seconds; ";
  }
  close(report[0]);
  close(errors[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return result;
}

// "" when actual is expected, else what went wrong.
inline std::string ExpectCode(const std::string& what, long actual, long expected) {
  if (actual == expected) return "";
  return what + " gave " + std::to_string(actual) + ", not " + std::to_string(expected) + "; ";
}

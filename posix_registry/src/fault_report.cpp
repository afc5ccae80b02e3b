#include "fault_report.h"

#include <cstdio>
#include <mutex>

namespace posix_registry {

void ReportFault(const std::string& line) {
  static std::mutex mutex;
  static std::string last;
  const std::lock_guard<std::mutex> guard(mutex);
  if (line == last) return;
  last = line;
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace posix_registry

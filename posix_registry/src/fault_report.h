#pragma once

#include <string>

namespace posix_registry {

// Writes line on standard error for a person to find the fault; the same
// fault is not repeated for every call that runs into it.
void ReportFault(const std::string& line);

}  // namespace posix_registry

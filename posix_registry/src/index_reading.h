#pragma once

#include "registry_index.h"
#include "value_line.h"

namespace posix_registry {

// Reads the text of index into it and finishes it: false with the first
// fault. A large text is read in two parts at once, the second from a
// section line near its middle, with the same outcome as reading it whole.
bool ReadIndex(RegistryIndex* index, TextFault* fault);

}  // namespace posix_registry

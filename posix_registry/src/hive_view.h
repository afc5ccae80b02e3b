#pragma once

#include <string>
#include <vector>

#include "registry_image.h"

namespace posix_registry {

// Which of the two views of HKEY_LOCAL_MACHINE\SOFTWARE a 64-bit Windows
// keeps a path maps to.
enum class HiveView { k32Bit, k64Bit };

// WINREG_VIEW: "32" (also when unset or empty) or "64"; anything else is
// taken as 32, with a line on standard error saying so.
HiveView CurrentHiveView();

constexpr char kWow64KeyName[] = "WOW6432Node";

// The names below the hive's root that path (from HKEY_LOCAL_MACHINE down)
// stands for. The hive is HKEY_LOCAL_MACHINE\SOFTWARE: false for a path
// outside it, the root itself included. The 32-bit view goes through the
// root's WOW6432Node key when the hive has one (hasWow64Key).
bool MapIntoHive(const KeyPath& path, HiveView view, bool hasWow64Key,
                 std::vector<std::string>* hivePath);

}  // namespace posix_registry

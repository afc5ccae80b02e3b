#include "hive_view.h"

#include <cstdlib>
#include <string_view>

#include "fault_report.h"
#include "registry_tree.h"

namespace posix_registry {

namespace {

constexpr std::string_view kHiveRootName = "Software";

}  // namespace

HiveView CurrentHiveView() {
  const char* named = std::getenv("WINREG_VIEW");
  const std::string_view view = named != nullptr ? named : "";
  if (view.empty() || view == "32") return HiveView::k32Bit;
  if (view == "64") return HiveView::k64Bit;
  ReportFault("registry: WINREG_VIEW=" + std::string(view) + " is neither 32 nor 64; using the 32-bit view");
  return HiveView::k32Bit;
}

bool MapIntoHive(const KeyPath& path, HiveView view, bool hasWow64Key,
                 std::vector<std::string>* hivePath) {
  hivePath->clear();
  if (path.empty() || !NamesEqual(path.front(), kHiveRootName)) return false;
  if (view == HiveView::k32Bit && hasWow64Key) hivePath->push_back(kWow64KeyName);
  hivePath->insert(hivePath->end(), path.begin() + 1, path.end());
  return true;
}

}  // namespace posix_registry

#include <glib.h>

#include <string_view>

#include "platform/handles.hpp"
#include "platform/process.hpp"

namespace zel::platform {

std::string executable_name() {
  gstr target{g_file_read_link("/proc/self/exe", nullptr)};
  if (!target) return {};
  std::string path = target.get();
  // The kernel marks an executable replaced on disk this way.
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  gstr base{g_path_get_basename(path.c_str())};
  return base.get();
}

}  // namespace zel::platform

// Loads the status-notifier indicator library at run time, so the program starts (with a
// system-tray icon) on machines without it.
#include <dlfcn.h>

#include "platform/detail/tray_private.hpp"

namespace zel::platform::tray_detail {
namespace {

template <class Fn>
bool resolve(void* lib, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(dlsym(lib, name));
  return out != nullptr;
}

const IndicatorApi* load(const FallbackHooks& hooks) {
  static IndicatorApi api{};
  void* lib = nullptr;
  for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
    lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (lib) break;
  }
  if (!lib) return nullptr;
  GType (*get_type)() = nullptr;
  const bool complete = resolve(lib, "app_indicator_get_type", get_type) &&
                        resolve(lib, "app_indicator_new", api.create) &&
                        resolve(lib, "app_indicator_set_status", api.set_status) &&
                        resolve(lib, "app_indicator_set_menu", api.set_menu) &&
                        resolve(lib, "app_indicator_set_icon_full", api.set_icon_full) &&
                        resolve(lib, "app_indicator_set_title", api.set_title);
  if (!complete) {
    dlclose(lib);
    return nullptr;
  }
  // The library stays loaded for the life of the process: it registers GTypes. The class
  // reference is kept for the same reason, and the fallback is replaced on the class because the
  // library's own status icon opens the menu on every click.
  auto* klass = static_cast<AppIndicatorClass*>(g_type_class_ref(get_type()));
  klass->fallback = hooks.show;
  klass->unfallback = hooks.hide;
  return &api;
}

}  // namespace

const IndicatorApi* indicator_api(const FallbackHooks& hooks) {
  static const IndicatorApi* api = load(hooks);
  return api;
}

}  // namespace zel::platform::tray_detail

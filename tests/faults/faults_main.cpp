// The program with one start-up fault armed, so tests can see how a failed start ends:
//   zel-desktop-faults menu   the first menu cannot be built
//   zel-desktop-faults icon   the tray icon cannot be created
#include <cstdio>
#include <cstring>

#include "app.hpp"
#include "platform/tray.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "menu") == 0) {
    zel::platform::fail_next_tray_operation_for_testing(zel::platform::TrayFault::Menu);
  } else if (argc == 2 && std::strcmp(argv[1], "icon") == 0) {
    zel::platform::fail_next_tray_operation_for_testing(zel::platform::TrayFault::Create);
  } else {
    std::fprintf(stderr, "usage: %s menu|icon\n", argv[0]);
    return 2;
  }
  return zel::run();
}

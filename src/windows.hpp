#pragma once
// The main window on the console, with its load watchdog, and the program's secondary windows
// (sign-in, terminal, file browser and data source) that its navigation policy opens.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "navigation.hpp"
#include "open_gate.hpp"
#include "platform/app_handle.hpp"
#include "platform/network.hpp"
#include "platform/result.hpp"
#include "platform/window.hpp"
#include "schedule.hpp"

namespace zel {

struct ConsoleSettings {
  HostConfig hosts;
  std::string origin;        // the console's origin, where the main window starts
  std::string product_name;  // shown on the page for a console that cannot be reached
  Schedule schedule;         // the load watchdog's rounds
};

class MainWindow {
 public:
  MainWindow(platform::AppHandle app, ConsoleSettings settings);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // UI thread. Creates the main window on the console and starts its load watchdog. A window that
  // cannot be created is the error. `first_load_ended` runs once, when the window's first page has
  // loaded or its load has failed.
  platform::Result<void> create(std::function<void()> first_load_ended);

  // Closing the main window signs out of the console and sends the program to the tray.
  void close_to_tray();

  // Shows, un-minimizes and focuses the main window; each failure is ignored. A window that shows
  // a failed load tries the console again first, unless `retry` is false.
  void show(bool retry = true);

  // The tray's reload: the console page reloads; a failed load is replaced by a new request for
  // the console. Then the window is shown.
  void reload();

  // The tray's sign-out: the console signs out and the window is shown.
  void sign_out();

  struct Watch;

 private:
  bool retry_failed_load();

  platform::AppHandle app_;
  std::shared_ptr<const ConsoleSettings> settings_;
  std::shared_ptr<Watch> watch_;
  std::shared_ptr<platform::NetworkWatch> network_;
};

// The main window's page for a console it could not reach (nullopt for an address that is not on
// the web, for which the engine's page stays).
std::optional<std::string> main_failure_page(const ConsoleSettings& settings,
                                             const platform::LoadFailure& failure);

}  // namespace zel

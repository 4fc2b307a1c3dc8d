#pragma once
// The tray icon: a picture, a tooltip and a menu in the desktop's notification area.
//
// Every function here runs on the UI thread only; callers on other threads post to it first.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace zel::platform {

// One line of a tray menu. Separators carry no id or text; disabled items never send events.
struct TrayMenuEntry {
  enum class Kind { Item, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = false;
};

enum class IconButton { Left, Middle, Right };
enum class ButtonState { Pressed, Released };

// What the pointer did on the icon. Only the system-tray icon (TrayBackend::StatusIcon) reports
// these; status-notifier hosts deliver no clicks to the indicator, which simply offers its menu.
struct IconEvent {
  enum class Kind { Click, DoubleClick };
  Kind kind = Kind::Click;
  IconButton button = IconButton::Left;
  ButtonState state = ButtonState::Released;  // DoubleClick: always Pressed

  bool operator==(const IconEvent&) const = default;
};

// How the icon is shown: exported to a status-notifier host over D-Bus, or as a system-tray
// icon when the desktop has no such host (or the indicator library is missing).
enum class TrayBackend { Indicator, StatusIcon };

using TrayMenuHandler = std::function<void(const std::string& item_id)>;
using TrayIconHandler = std::function<void(const IconEvent&)>;

struct TraySpec {
  std::string id;  // names the icon towards the desktop, with `owner`
  // The program's name (its executable's): names the icon towards the desktop and the private
  // directory under the user's runtime directory where its pictures are kept.
  std::string owner;
  std::span<const std::uint8_t> png;  // the picture as PNG data
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  TrayMenuHandler on_menu;
  TrayIconHandler on_icon_event;
};

class Tray {
 public:
  // Creates the icon and shows it until the returned tray goes, which takes it off the desktop. The
  // icon shows at once, or, outside an application registered on the session bus, once the bus is
  // connected. Fails when the picture does not decode or cannot be stored, or the menu cannot be
  // built.
  static Result<std::unique_ptr<Tray>> create(TraySpec spec);

  // A failed change leaves the tray as it was.
  Result<void> set_image(std::span<const std::uint8_t> png);
  Result<void> set_tooltip(const std::string& text);
  // Replaces the whole menu; on failure the previous menu stays.
  Result<void> set_menu(const std::vector<TrayMenuEntry>& entries);

  const std::string& id() const;
  TrayBackend backend() const;

  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  ~Tray();

  struct Impl;

 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Test seams: never called by the program itself.
enum class TrayFault { Create, Menu };
// Makes the next Tray::create (Create) or the next menu build (Menu, in create or set_menu) fail.
void fail_next_tray_operation_for_testing(TrayFault fault);
// false: trays are created as if no indicator library were installed.
void use_tray_indicator_for_testing(bool use);

}  // namespace zel::platform

#pragma once
// The tray icon: a picture, a tooltip and a menu in the desktop's notification area.
//
// Every function here runs on the UI thread only; callers on other threads post to it first.
// Trays live in a registry keyed by id, so a later caller finds an icon by its id alone.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/menu_entry.hpp"
#include "platform/result.hpp"

namespace zel::platform {

// One line of a tray menu (the menu model shared with the program's menu builders). Separators
// carry no id or text; disabled items never send events.
using TrayMenuEntry = zel::MenuEntry;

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

class Tray {
 public:
  using MenuHandler = std::function<void(const std::string& item_id)>;
  using IconHandler = std::function<void(const IconEvent&)>;

  // Creates the icon, shows it and registers it under `id`; the registry owns it until remove().
  // `png` is the picture as PNG data. Fails when the id is taken, the picture does not decode or
  // cannot be stored, or the menu cannot be built.
  static Result<Tray*> create(const std::string& id, std::span<const std::uint8_t> png,
                              const std::string& tooltip, const std::vector<TrayMenuEntry>& menu,
                              MenuHandler on_menu, IconHandler on_icon_event);
  // The registered tray with this id, or nullptr.
  static Tray* find(const std::string& id);
  // Takes the icon off the desktop and forgets it. Unknown ids are ignored.
  static void remove(const std::string& id);
  static void remove_all();

  // A failed change leaves the tray as it was.
  Status set_image(std::span<const std::uint8_t> png);
  // Template pictures are recoloured by some desktops; none on Linux does, so this is stored only.
  void set_template(bool is_template);
  Status set_tooltip(const std::string& text);
  // Replaces the whole menu; on failure the previous menu stays.
  Status set_menu(const std::vector<TrayMenuEntry>& entries);

  const std::string& id() const;
  TrayBackend backend() const;
  bool is_template() const;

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

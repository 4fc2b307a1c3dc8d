#include "tray.hpp"

#include <utility>

#include "config.hpp"
#include "display_text.hpp"
#include "locale.hpp"
#include "tray_pictures.hpp"

namespace zel {

namespace {

std::vector<platform::TrayMenuEntry> native_menu(const std::vector<MenuEntry>& entries) {
  std::vector<platform::TrayMenuEntry> menu;
  menu.reserve(entries.size());
  for (const auto& e : entries) {
    const auto kind = e.kind == MenuEntry::Kind::Separator
                          ? platform::TrayMenuEntry::Kind::Separator
                          : platform::TrayMenuEntry::Kind::Item;
    menu.push_back({kind, e.id, e.text, e.enabled});
  }
  return menu;
}

void run(const std::function<void()>& action) {
  if (action) action();
}

}  // namespace

void dispatch_menu(const TrayActions& actions, const std::string& id) {
  if (id == menu_id::OPEN) {
    run(actions.open_main);
  } else if (id == menu_id::CHAT) {
    run(actions.open_chat);
  } else if (id == menu_id::RELOAD) {
    run(actions.reload);
  } else if (id == menu_id::LOGOUT) {
    run(actions.logout);
  } else if (id == menu_id::PASTE_TOKEN) {
    run(actions.paste_token);
  } else if (id == menu_id::STOP_MONITOR) {
    run(actions.stop_monitor);
  } else if (id == menu_id::QUIT) {
    run(actions.quit);
  }
}

void on_icon_event(const TrayActions& actions, const platform::IconEvent& event) {
  if (event.kind == platform::IconEvent::Kind::Click &&
      event.button == platform::IconButton::Left &&
      event.state == platform::ButtonState::Released) {
    run(actions.open_main);
  }
}

platform::Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TrayActions actions) {
  const auto picture = tray_picture(TrayLevel::Normal);
  if (picture.empty()) {
    return platform::error(platform::Errc::Failed, "the tray picture is missing");
  }
  auto shared = std::make_shared<const TrayActions>(std::move(actions));
  platform::TraySpec spec;
  spec.id = TRAY_ID;
  spec.owner = config::PACKAGE_NAME;
  spec.png = picture;
  spec.tooltip = config::PRODUCT_NAME;
  spec.menu = native_menu(first_menu(is_korean()));
  spec.on_menu = [shared](const std::string& id) { dispatch_menu(*shared, id); };
  spec.on_icon_event = [shared](const platform::IconEvent& event) {
    on_icon_event(*shared, event);
  };
  auto created = platform::Tray::create(std::move(spec));
  if (!created.ok()) {
    return platform::error(created.code(),
                           "cannot create the tray icon: " + created.error().message);
  }
  std::unique_ptr<TrayIcon> icon{new TrayIcon(shared)};
  icon->tray_ = std::move(created.value());
  return icon;
}

void TrayIcon::show(const TrayState& state) {
  // Most cycles find the clusters as they were: the panel is then left alone (no new picture,
  // tooltip or menu layout to send it).
  if (shown_ == state) return;
  shown_ = state;
  const auto picture = tray_picture(state.level);
  if (!picture.empty()) (void)tray_->set_image(picture);
  show_text();
}

void TrayIcon::show_unread(std::size_t unread) {
  const std::size_t before = std::exchange(unread_, unread);
  // A flood moves the count many times a second, and past "99+" it shows the same: the panel is
  // sent a new menu only when what it shows changes.
  if ((before == 0) == (unread == 0) && count_text(before) == count_text(unread)) return;
  show_text();
}

void TrayIcon::show_text() {
  const bool korean = is_korean();
  if (!shown_) {
    (void)tray_->set_tooltip(tray_tooltip(config::PRODUCT_NAME, unread_, korean));
    (void)tray_->set_menu(native_menu(first_menu(korean, unread_)));
    return;
  }
  (void)tray_->set_tooltip(tray_tooltip(shown_->header, unread_, korean));
  (void)tray_->set_menu(
      native_menu(monitor_menu(shown_->header, shown_->rows, shown_->token_flag, korean, unread_)));
}

}  // namespace zel

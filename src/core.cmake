# Pure cores: policies, parsers, encoders and state machines. No GTK or WebKit here; GLib only
# inside .cpp files where noted. Of the platform they use only its plain vocabulary (result.hpp and
# form.hpp; handles.hpp inside the .cpp files over GLib), never its services or its code.
add_library(zel_core STATIC
  src/url_parse.cpp          # over GLib's GUri
  src/semver.cpp
  src/navigation.cpp
  src/window_rules.cpp
  src/scripts.cpp
  src/tray_menu.cpp
  src/display_text.cpp
  src/failure_page.cpp
  src/load_watchdog.cpp
  src/open_gate.cpp
  src/notify/ration.cpp
  src/notify/clicks.cpp
  src/locale.cpp
  src/monitor/summary.cpp
  src/monitor/diffs.cpp
  src/monitor/poller_core.cpp
  src/monitor/token.cpp
  src/collab/batch.cpp
  src/collab/unread.cpp
  src/collab/state.cpp
  src/collab/wire.cpp
  src/collab/commands.cpp
  src/collab/server.cpp
  src/collab/engine.cpp
  src/oidc/pkce.cpp          # SHA-256 over GLib's GChecksum
  src/oidc/callback.cpp
  src/oidc/token_resp.cpp
)
target_include_directories(zel_core PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated
                           ${CMAKE_SOURCE_DIR}/src/platform/include)
target_link_libraries(zel_core PUBLIC PkgConfig::GIO nlohmann_json::nlohmann_json)

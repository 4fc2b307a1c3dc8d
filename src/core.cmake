# Pure cores: policies, parsers, encoders and state machines. No GTK or WebKit here; GLib only
# inside .cpp files where noted.
add_library(zel_core STATIC
  src/url_parse.cpp          # over GLib's GUri
  src/navigation.cpp
  src/window_rules.cpp
  src/scripts.cpp
  src/tray_menu.cpp
  src/monitor/summary.cpp
  src/monitor/diffs.cpp
  src/monitor/poller_core.cpp
)
target_include_directories(zel_core PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(zel_core PUBLIC PkgConfig::GIO nlohmann_json::nlohmann_json)

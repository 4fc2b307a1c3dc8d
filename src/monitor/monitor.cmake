# The cluster monitor's adapters: the HTTP client, the summary fetch, the poller, the tray status
# and the token actions; and the built-in tray pictures.
set(ZEL_ICONS_C ${CMAKE_BINARY_DIR}/generated/icons_resources.c)
add_custom_command(
  OUTPUT ${ZEL_ICONS_C}
  COMMAND ${GLIB_COMPILE_RESOURCES} --target=${ZEL_ICONS_C} --sourcedir=${CMAKE_SOURCE_DIR}/icons
          --generate-source --c-name zel_icons ${CMAKE_SOURCE_DIR}/icons/icons.gresource.xml
  DEPENDS ${CMAKE_SOURCE_DIR}/icons/icons.gresource.xml ${CMAKE_SOURCE_DIR}/icons/tray-normal.png
          ${CMAKE_SOURCE_DIR}/icons/tray-changing.png ${CMAKE_SOURCE_DIR}/icons/tray-failing.png
          ${CMAKE_SOURCE_DIR}/icons/tray-reauth.png)

add_library(zel_monitor STATIC
  src/platform/http_client_soup.cpp
  src/tray_pictures.cpp
  ${ZEL_ICONS_C}
  src/monitor/fetch.cpp
  src/monitor/poller.cpp
  src/monitor/tray_status.cpp
  src/monitor/token_actions.cpp
)
target_include_directories(zel_monitor PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(zel_monitor PUBLIC zel_core zel_platform zel_services PkgConfig::SOUP
                      PkgConfig::GTK PkgConfig::GIO Threads::Threads)

# The summary request against a local HTTP server.
find_package(GTest REQUIRED)
include(GoogleTest)
add_executable(monitor_adapter_tests tests/monitor/fetch_test.cpp)
target_link_libraries(monitor_adapter_tests PRIVATE zel_monitor GTest::gtest_main)
gtest_discover_tests(monitor_adapter_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 60)

# The tray icon wrapper (added to the platform library). The indicator library is loaded at run
# time: only its header is used at build time.
pkg_check_modules(APPINDICATOR REQUIRED ayatana-appindicator3-0.1)
target_sources(zel_platform PRIVATE
  src/platform/tray_gtk.cpp
  src/platform/tray_indicator.cpp
  src/platform/tray_picture.cpp
)
set_source_files_properties(src/platform/tray_gtk.cpp src/platform/tray_indicator.cpp
  src/platform/tray_picture.cpp
  PROPERTIES INCLUDE_DIRECTORIES "${APPINDICATOR_INCLUDE_DIRS}")

# Tests: a small program that shows a tray, driven by Python over D-Bus in a private session.
add_executable(tray_probe tests/tray/tray_probe.cpp)
target_link_libraries(tray_probe PRIVATE zel_platform)
pkg_check_modules(TRAY_X11 REQUIRED IMPORTED_TARGET x11)
add_executable(tray_host tests/tray/tray_host.cpp)
target_link_libraries(tray_host PRIVATE PkgConfig::GTK PkgConfig::TRAY_X11)
find_program(ZEL_TRAY_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(ZEL_TRAY_TEST_DISPLAYS "61-65" CACHE STRING "X display numbers the tray tests may use (first-last)")
foreach(zel_tray_case menu fallback)
  add_test(NAME tray_${zel_tray_case}
    COMMAND dbus-run-session -- ${ZEL_TRAY_PYTHON} ${CMAKE_SOURCE_DIR}/tests/tray/test_tray.py
            --probe $<TARGET_FILE:tray_probe> --host $<TARGET_FILE:tray_host>
            --watcher ${CMAKE_SOURCE_DIR}/tools/sni-watcher.py --case ${zel_tray_case} --displays ${ZEL_TRAY_TEST_DISPLAYS})
  set_tests_properties(tray_${zel_tray_case} PROPERTIES TIMEOUT 60 LABELS "tray;gui")
endforeach()

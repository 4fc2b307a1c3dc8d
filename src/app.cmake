# The program: start-up, windows, tray, monitor, notifications, chat.

# Packaged pages, compiled into the program. To add a page or an image, list it in
# pages/pages.gresource.xml; the build tracks the listed files.
set(ZEL_PAGES_XML ${CMAKE_SOURCE_DIR}/pages/pages.gresource.xml)
set(ZEL_PAGES_C ${CMAKE_BINARY_DIR}/generated/pages_resources.c)
add_custom_command(
  OUTPUT ${ZEL_PAGES_C}
  COMMAND ${GLIB_COMPILE_RESOURCES} --target=${ZEL_PAGES_C} --sourcedir=${CMAKE_SOURCE_DIR}/pages
          --generate-source --c-name zel_pages --dependency-file=${ZEL_PAGES_C}.d
          ${ZEL_PAGES_XML}
  DEPENDS ${ZEL_PAGES_XML}
  DEPFILE ${ZEL_PAGES_C}.d
  COMMENT "Compiling packaged pages"
  VERBATIM)

add_library(zel_app STATIC
  src/app.cpp
  src/windows.cpp
  src/tray.cpp
  src/collab/collab.cpp
)
target_link_libraries(zel_app PUBLIC zel_core zel_platform zel_services zel_monitor)

# The pages' resource registers itself when its object is linked, so it goes into each program.
add_executable(zel-desktop src/main.cpp ${ZEL_PAGES_C})
target_link_libraries(zel-desktop PRIVATE zel_app)

# The program with a start-up fault armed through the platform layer's test seams (tests only).
add_executable(zel-desktop-faults tests/faults/faults_main.cpp ${ZEL_PAGES_C})
target_link_libraries(zel-desktop-faults PRIVATE zel_app)

# The packaged pages served under the program's own scheme, in a real web view (tests only).
add_executable(scheme_probe tests/platform/scheme_probe.cpp ${ZEL_PAGES_C})
target_link_libraries(scheme_probe PRIVATE zel_platform)
add_test(NAME platform.page_scheme
         COMMAND dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24" $<TARGET_FILE:scheme_probe>)
set_tests_properties(platform.page_scheme PROPERTIES TIMEOUT 60 LABELS gui)

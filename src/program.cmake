# The program: start-up, windows, tray, monitor, notifications, chat; its built-in pictures and
# packaged pages.

# Compiled-in files. To add a page or an image, list it in pages/pages.gresource.xml.in; the build
# tracks the listed files.
function(zel_resources name source_dir)
  set(xml ${CMAKE_BINARY_DIR}/generated/${name}.gresource.xml)
  set(c_file ${CMAKE_BINARY_DIR}/generated/${name}_resources.c)
  configure_file(${source_dir}/${name}.gresource.xml.in ${xml} @ONLY)
  add_custom_command(
    OUTPUT ${c_file}
    COMMAND ${GLIB_COMPILE_RESOURCES} --target=${c_file} --sourcedir=${source_dir}
            --generate-source --c-name zel_${name} --dependency-file=${c_file}.d ${xml}
    # The tool names the XML file as what depends on the listed files; the build wants the output.
    COMMAND sed -i "1s|^[^:]*:|${c_file}:|" ${c_file}.d
    DEPENDS ${xml}
    DEPFILE ${c_file}.d
    COMMENT "Compiling the ${name} resources"
    VERBATIM)
  set(ZEL_${name}_C ${c_file} PARENT_SCOPE)
endfunction()
zel_resources(icons ${CMAKE_SOURCE_DIR}/icons)
zel_resources(pages ${CMAKE_SOURCE_DIR}/pages)

add_library(zel_program STATIC
  src/app.cpp
  src/windows.cpp
  src/tray.cpp
  src/tray_pictures.cpp
  ${ZEL_icons_C}
  src/locale_system.cpp
  src/keychain_entry.cpp
  src/notify/notify.cpp
  src/monitor/fetch.cpp
  src/monitor/monitor.cpp
  src/monitor/poller.cpp
  src/monitor/token_actions.cpp
  src/collab/chat.cpp
  src/collab/chat_window.cpp
  src/collab/driver.cpp
  src/collab/output.cpp
  src/oidc/requests.cpp
  src/oidc/login.cpp
)
target_link_libraries(zel_program PUBLIC zel_core zel_platform)

# The pages' resource registers itself when its object is linked, so it goes into each program.
add_executable(zel-desktop src/main.cpp ${ZEL_pages_C})
target_link_libraries(zel-desktop PRIVATE zel_program)

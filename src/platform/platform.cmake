# The application shell over GTK 3 and WebKitGTK 4.1: knows nothing of ZelCloud.
add_library(zel_platform STATIC
  src/platform/mime.cpp
  src/platform/opener_gtk.cpp
  src/platform/shell_gtk.cpp
  src/platform/ui_thread_gtk.cpp
  src/platform/web_context_gtk.cpp
  src/platform/window_gtk.cpp
)
target_include_directories(zel_platform PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(zel_platform PUBLIC zel_core PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::SOUP
                      PkgConfig::SECRET PkgConfig::GIO Threads::Threads ${CMAKE_DL_LIBS})

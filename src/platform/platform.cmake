# The application shell over GTK 3 and WebKitGTK 4.1: knows nothing of ZelCloud.
add_library(zel_platform STATIC
  src/platform/placeholder.cpp
)
target_include_directories(zel_platform PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(zel_platform PUBLIC PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::SOUP
                      PkgConfig::SECRET PkgConfig::GIO Threads::Threads ${CMAKE_DL_LIBS})

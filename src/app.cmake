# The program: start-up, windows, tray, monitor, notifications, chat.
add_executable(zel-desktop
  src/main.cpp
)
target_link_libraries(zel-desktop PRIVATE zel_core zel_platform)

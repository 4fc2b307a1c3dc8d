# What `cmake --install` puts on a system (prefix /usr for the Debian package, tools/make-deb.sh):
# the program, its desktop entry, its icon in the hicolor theme and its AppStream metadata.
include(GNUInstallDirs)

install(TARGETS zel-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(zel_packaging ${CMAKE_SOURCE_DIR}/packaging)
configure_file(${zel_packaging}/io.tolvarine.console.desktop.in
               ${CMAKE_BINARY_DIR}/packaging/${ZEL_APP_ID}.desktop @ONLY)
configure_file(${zel_packaging}/io.tolvarine.console.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/packaging/${ZEL_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${ZEL_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${ZEL_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The icon under the program's id (the desktop entry, the windows) and under the executable's name
# (what the notifications name as their icon).
foreach(size_and_file "32x32;32x32.png" "128x128;128x128.png" "256x256;128x128@2x.png")
  list(GET size_and_file 0 size)
  list(GET size_and_file 1 file)
  foreach(name ${ZEL_APP_ID} ${ZEL_PACKAGE_NAME})
    install(FILES ${CMAKE_SOURCE_DIR}/icons/${file}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps RENAME ${name}.png)
  endforeach()
endforeach()

# The Debian package's control file; tools/make-deb.sh fills in the installed size.
configure_file(${zel_packaging}/control.in ${CMAKE_BINARY_DIR}/packaging/control.template @ONLY)

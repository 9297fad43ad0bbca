# What `cmake --install` puts where, and the Debian package that `cpack -G
# DEB` makes of it: the programs, the client library (the Qt-free layers
# with their headers and a CMake package configuration), the window's desktop
# entry and icon, the manual pages and the systemd units.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(zorvel_programs zorvel-headless zorvel-icq zorvel-room-guests zorvel-icq-server)
if(ZORVEL_GUI)
  list(APPEND zorvel_programs zorvel)
endif()
install(TARGETS ${zorvel_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# ---- The client library ------------------------------------------------------
# TICQClient and the layers beneath it, as Zorvel::client, Zorvel::direct,
# ... The robot's engine, the local server and the test helpers are the
# project's own and stay out. Headers keep their folders under include/zorvel,
# the include directory the targets name in their INSTALL_INTERFACE.
set(zorvel_library_layers platform icq net direct client)
foreach(layer IN LISTS zorvel_library_layers)
  set_target_properties(zorvel_${layer} PROPERTIES EXPORT_NAME ${layer})
  install(TARGETS zorvel_${layer} EXPORT ZorvelTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${layer}/ DESTINATION include/zorvel/${layer}
          FILES_MATCHING PATTERN "*.h")
endforeach()

set(zorvel_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Zorvel)
install(EXPORT ZorvelTargets NAMESPACE Zorvel:: DESTINATION ${zorvel_config_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/ZorvelConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/packaging/ZorvelConfig.cmake
                              INSTALL_DESTINATION ${zorvel_config_dir})
# Before 1.0 a new minor version may change the library's interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/ZorvelConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/ZorvelConfig.cmake
              ${PROJECT_BINARY_DIR}/packaging/ZorvelConfigVersion.cmake
        DESTINATION ${zorvel_config_dir})

# ---- Manual pages --------------------------------------------------------------
# Compressed at build time without name or time stamp, so that two builds of
# one source give the same bytes.
set(zorvel_man_pages)
foreach(program IN LISTS zorvel_programs)
  set(page ${PROJECT_BINARY_DIR}/packaging/man/${program}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/man/${program}.1 ${page}
    COMMAND gzip -9nf ${page}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${program}.1
    COMMENT "Compressing the manual page of ${program}"
    VERBATIM)
  list(APPEND zorvel_man_pages ${page}.gz)
endforeach()
add_custom_target(zorvel_man_pages ALL DEPENDS ${zorvel_man_pages})
install(FILES ${zorvel_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# ---- The window's desktop entry and icon -----------------------------------------
if(ZORVEL_GUI)
  # The About box's picture, drawn in code, rendered once at build time.
  add_executable(zorvel-render-icon ${PROJECT_SOURCE_DIR}/packaging/render_icon.cpp)
  target_link_libraries(zorvel-render-icon PRIVATE zorvel_window)
  zorvel_warnings(zorvel-render-icon)

  set(icon ${PROJECT_BINARY_DIR}/packaging/zorvel.png)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            $<TARGET_FILE:zorvel-render-icon> ${icon} 128
    DEPENDS zorvel-render-icon
    COMMENT "Rendering the program's icon"
    VERBATIM)
  add_custom_target(zorvel_icon ALL DEPENDS ${icon})

  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/zorvel.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()

# ---- systemd units -----------------------------------------------------------------
# They start /usr/bin/zorvel-headless, so they belong to the package's layout
# and go where Debian 12 keeps packaged units, whatever the prefix.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/system/zorvel-headless@.service
              ${PROJECT_SOURCE_DIR}/packaging/systemd/system/zorvel-headless@.socket
        DESTINATION /lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/user/zorvel-headless@.service
              ${PROJECT_SOURCE_DIR}/packaging/systemd/user/zorvel-headless@.socket
        DESTINATION /usr/lib/systemd/user)

# ---- The Debian package --------------------------------------------------------------
set(CPACK_PACKAGE_NAME zorvel)
set(CPACK_PACKAGE_VENDOR "Zorvel")
set(CPACK_PACKAGE_CONTACT "Zorvel developers <zorvel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "chat-room robot for ICQ-protocol (OSCAR) servers")
set(CPACK_PACKAGE_DESCRIPTION
    "Zorvel logs in to an ICQ-protocol (OSCAR) server under its own account and
turns it into a chat room: people who message it join, chat, change nicks,
list and leave with slash commands, and an operator runs the room from a Qt
window or from a terminal runner that also serves as a systemd service.

The package also holds a command-line ICQ client that prints every event,
a small local ICQ server for trying things out, simulated room guests, and
the C++ client library beneath them (static libraries, headers and a CMake
package configuration: find_package(Zorvel), target Zorvel::client).")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps reads the libraries the programs need; the maintainer
# scripts need adduser on top.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/debian/postinst;${PROJECT_SOURCE_DIR}/packaging/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

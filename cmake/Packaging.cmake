# What `cmake --install` puts where, and the Debian packages that `cpack -G
# DEB` makes of it, one per install component:
#   runtime -> zorvel         the terminal runner and its systemd units, the
#                             command-line client, the local server and the
#                             simulated guests; nothing of Qt
#   gui     -> zorvel-gui     the window, its desktop entry and icon
#   dev     -> libzorvel-dev  the client library: the Qt-free layers as static
#                             libraries, their headers, the CMake package
#                             configuration
# Each package has its manual pages and /usr/share/doc/PACKAGE/copyright and
# changelog.gz.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(zorvel_runtime_programs zorvel-headless zorvel-icq zorvel-room-guests zorvel-icq-server)
set(zorvel_gui_programs)
if(ZORVEL_GUI)
  set(zorvel_gui_programs zorvel)
endif()
set(zorvel_components runtime dev)
install(TARGETS ${zorvel_runtime_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
if(ZORVEL_GUI)
  list(APPEND zorvel_components gui)
  install(TARGETS ${zorvel_gui_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gui)
endif()

# ---- The client library ------------------------------------------------------
# TICQClient and the layers beneath it, as Zorvel::client, Zorvel::direct,
# ... The robot's engine, the local server and the test helpers are the
# project's own and stay out. Headers keep their folders under include/zorvel,
# the include directory the targets name in their INSTALL_INTERFACE.
set(zorvel_library_layers platform icq net direct client)
foreach(layer IN LISTS zorvel_library_layers)
  set_target_properties(zorvel_${layer} PROPERTIES EXPORT_NAME ${layer})
  install(TARGETS zorvel_${layer} EXPORT ZorvelTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${layer}/ DESTINATION include/zorvel/${layer}
          COMPONENT dev FILES_MATCHING PATTERN "*.h")
endforeach()

set(zorvel_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Zorvel)
install(EXPORT ZorvelTargets NAMESPACE Zorvel:: DESTINATION ${zorvel_config_dir} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/ZorvelConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/packaging/ZorvelConfig.cmake
                              INSTALL_DESTINATION ${zorvel_config_dir})
# Before 1.0 a new minor version may change the library's interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/ZorvelConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/ZorvelConfig.cmake
              ${PROJECT_BINARY_DIR}/packaging/ZorvelConfigVersion.cmake
        DESTINATION ${zorvel_config_dir} COMPONENT dev)

# ---- Manual pages --------------------------------------------------------------
# Compressed at build time without name or time stamp, so that two builds of
# one source give the same bytes.
set(zorvel_man_pages)
foreach(program IN LISTS zorvel_runtime_programs zorvel_gui_programs)
  set(page ${PROJECT_BINARY_DIR}/packaging/man/${program}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/man/${program}.1 ${page}
    COMMAND gzip -9nf ${page}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${program}.1
    COMMENT "Compressing the manual page of ${program}"
    VERBATIM)
  list(APPEND zorvel_man_pages ${page}.gz)
  if(program IN_LIST zorvel_gui_programs)
    set(component gui)
  else()
    set(component runtime)
  endif()
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()
add_custom_target(zorvel_man_pages ALL DEPENDS ${zorvel_man_pages})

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

  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps COMPONENT gui)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/zorvel.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT gui)
endif()

# ---- systemd units -----------------------------------------------------------------
# They start /usr/bin/zorvel-headless, so they belong to the package's layout
# and go where Debian 12 keeps packaged units, whatever the prefix.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/system/zorvel-headless@.service
              ${PROJECT_SOURCE_DIR}/packaging/systemd/system/zorvel-headless@.socket
        DESTINATION /lib/systemd/system COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/user/zorvel-headless@.service
              ${PROJECT_SOURCE_DIR}/packaging/systemd/user/zorvel-headless@.socket
        DESTINATION /usr/lib/systemd/user COMPONENT runtime)

# ---- Stripping as Debian strips -------------------------------------------------------
# When the install strips (cpack's CPACK_STRIP_FILES), the programs also lose
# the compiler's .comment and .note sections and the static libraries their
# debugging information, as dh_strip leaves them; the archives' members keep
# no time stamps or owners.
function(zorvel_strip_like_debian component strip_options)
  set(files)
  foreach(target IN LISTS ARGN)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL EXECUTABLE)
      set(dir ${CMAKE_INSTALL_BINDIR})
    else()
      set(dir ${CMAKE_INSTALL_LIBDIR})
    endif()
    list(APPEND files "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/$<TARGET_FILE_NAME:${target}>")
  endforeach()
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(file ${files})
        execute_process(COMMAND \"${CMAKE_STRIP}\" ${strip_options} \"\${file}\" COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()" COMPONENT ${component})
endfunction()
set(zorvel_strip_program_options "--remove-section=.comment --remove-section=.note --strip-unneeded")
zorvel_strip_like_debian(runtime "${zorvel_strip_program_options}" ${zorvel_runtime_programs})
if(ZORVEL_GUI)
  zorvel_strip_like_debian(gui "${zorvel_strip_program_options}" ${zorvel_gui_programs})
endif()
list(TRANSFORM zorvel_library_layers PREPEND zorvel_ OUTPUT_VARIABLE zorvel_library_targets)
zorvel_strip_like_debian(dev "--strip-debug --remove-section=.comment --remove-section=.note --enable-deterministic-archives"
                         ${zorvel_library_targets})

# ---- copyright and changelog of each package ---------------------------------------
# Debian's machine-readable copyright format with the licence's text in it,
# and a Debian changelog for this version, gzip'd without name or time stamp.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE zorvel_license)
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" zorvel_license "${zorvel_license}")
string(REGEX REPLACE "\n+$" "" zorvel_license "${zorvel_license}")
# In the format a licence's text is indented by one space, an empty line a ".".
string(REPLACE "\n\n" "\n.\n" zorvel_license "${zorvel_license}")
string(REPLACE "\n" "\n " zorvel_license "${zorvel_license}")
file(READ ${PROJECT_SOURCE_DIR}/packaging/doc/copyright.in zorvel_copyright)
set(zorvel_copyright_file ${PROJECT_BINARY_DIR}/packaging/doc/copyright)
file(CONFIGURE OUTPUT ${zorvel_copyright_file}
     CONTENT "${zorvel_copyright}\nLicense: Expat\n ${zorvel_license}\n" @ONLY)

set(zorvel_changelog ${PROJECT_BINARY_DIR}/packaging/doc/changelog)
configure_file(${PROJECT_SOURCE_DIR}/packaging/doc/changelog.in ${zorvel_changelog} @ONLY)
add_custom_command(OUTPUT ${zorvel_changelog}.gz
  COMMAND gzip -9nkf ${zorvel_changelog}
  DEPENDS ${zorvel_changelog}
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(zorvel_changelog ALL DEPENDS ${zorvel_changelog}.gz)

set(zorvel_package_runtime zorvel)
set(zorvel_package_gui zorvel-gui)
set(zorvel_package_dev libzorvel-dev)
foreach(component IN LISTS zorvel_components)
  install(FILES ${zorvel_copyright_file} ${zorvel_changelog}.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${zorvel_package_${component}}
          COMPONENT ${component})
endforeach()

# ---- The Debian packages -------------------------------------------------------------
set(CPACK_PACKAGE_NAME zorvel)
set(CPACK_PACKAGE_VENDOR "Zorvel")
set(CPACK_PACKAGE_CONTACT "Zorvel developers <zorvel@example.org>")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${zorvel_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps reads the libraries each package's programs need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The first line of each description is its summary.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME zorvel)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION net)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "chat-room robot for ICQ-protocol (OSCAR) servers
Zorvel logs in to an ICQ-protocol (OSCAR) server under its own account and
turns it into a chat room: people who message it join, chat, change nicks,
list and leave with slash commands.

This package holds the terminal runner, which also runs as a systemd
service (one instance per room), a command-line ICQ client that prints
every event, a small local ICQ server for trying things out and simulated
room guests. The robot's window is in zorvel-gui.")
# The maintainer scripts need adduser on top of what the programs need.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/debian/postinst;${PROJECT_SOURCE_DIR}/packaging/debian/prerm;${PROJECT_SOURCE_DIR}/packaging/debian/postrm")

set(CPACK_DEBIAN_GUI_PACKAGE_NAME zorvel-gui)
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION net)
set(CPACK_DEBIAN_GUI_DESCRIPTION
    "chat-room robot for ICQ-protocol (OSCAR) servers - window
Zorvel logs in to an ICQ-protocol (OSCAR) server under its own account and
turns it into a chat room: people who message it join, chat, change nicks,
list and leave with slash commands.

This package holds the Qt window from which an operator runs the room,
with its desktop entry and icon.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzorvel-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "C++ client library for ICQ-protocol (OSCAR) servers - development files
The client library beneath the Zorvel chat-room robot: logging in, contact
lists, messages, presence and direct connections between clients, directly or
through SOCKS4/4A/5, HTTPS and HTTP-tunnel proxies.

This package holds its static libraries, headers and CMake package
configuration: find_package(Zorvel), target Zorvel::client.")
include(CPack)

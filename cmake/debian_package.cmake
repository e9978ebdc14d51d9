# The Debian package of the release build, made by cpack:
#   cmake --preset release && cmake --build --preset release && (cd build/release && cpack)
# It holds the programs, the desktop entry and its icons, the launcher, the manual pages, the
# bash completion, vemra-soak's systemd unit with its user, folders and logrotate rule, and the
# documentation, laid out as Debian's conventions ask (lintian): a maintainer, an extended
# description, a changelog made from NEWS.md, maintainer scripts as debhelper writes them
# (tools/debian/), programs without the .comment section.
include(GNUInstallDirs)

# The project has no mail domain of its own yet: a packager gives theirs.
set(VEMRA_MAINTAINER "Vemra developers <vemra@example.org>" CACHE STRING
    "The package's maintainer, as its Maintainer field and changelog name them")

# The changelog, from the project's list of changes (its newest section must be this version).
set(VEMRA_CHANGELOG ${CMAKE_BINARY_DIR}/debian/changelog.gz)
add_custom_command(
    OUTPUT ${VEMRA_CHANGELOG}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/debian
    COMMAND ${PROJECT_SOURCE_DIR}/tools/debian/changelog-from-news ${PROJECT_SOURCE_DIR}/NEWS.md
            ${PROJECT_NAME} ${PROJECT_VERSION} ${VEMRA_MAINTAINER} ${VEMRA_CHANGELOG}
    DEPENDS ${PROJECT_SOURCE_DIR}/NEWS.md ${PROJECT_SOURCE_DIR}/tools/debian/changelog-from-news
    COMMENT "The package's changelog, from NEWS.md"
    VERBATIM)
add_custom_target(vemra_changelog ALL DEPENDS ${VEMRA_CHANGELOG})
install(FILES ${VEMRA_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_CONTACT ${VEMRA_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Exercises the RS-232 port of a repeater")
set(CPACK_PACKAGE_DESCRIPTION [[
Vemra keeps sending the commands a technician ticks (INFO, ERRORS, SETS
and HELP), each followed by a carriage return and its pause, to the RS-232
port of a radio repeater, and shows every reply in a teletype panel that
can be typed into. For long, unattended runs it keeps a session log and
checks, command by command, that the repeater answered, and how.

The package holds the window (Vemra, on the desktop menu through
vemra-launch); vemra-soak, the same exercise without a window for racks
and scripts, ending with a verdict, with a systemd unit that runs one soak
per repeater and reports for JUnit and Prometheus; vemra-report, an HTML
report of session logs; and vemra-repeater, a simulated repeater to try
them without the device. A port is a serial device, or an RFC 2217 or raw
TCP port server on the network.]])
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The services' user is made by systemd-sysusers, which systemd brings, or a standalone one
# (as debhelper's dh_installsysusers asks).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.36), libstdc++6 (>= 12), zlib1g (>= 1:1.2.13), libqt6core6 (>= 6.4.2), libqt6gui6 (>= 6.4.2), libqt6widgets6 (>= 6.4.2), qt6-qpa-plugins (>= 6.4.2), fonts-dejavu-core, systemd | systemd-standalone-sysusers | systemd-sysusers")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "logrotate")
set(CPACK_STRIP_FILES ON)
# Stripped, the programs still hold the compiler's .comment section, which nothing reads.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_package_strip.cmake)
set(CPACK_VEMRA_STRIPPED_PROGRAMS Vemra vemra-soak vemra-repeater vemra-report)
set(CPACK_VEMRA_STRIP ${CMAKE_STRIP})
# vemra-soak's log rotation rule lives in /etc: a file the administrator may change, which an
# upgrade must not overwrite.
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "/etc/logrotate.d/vemra-soak\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/debian/conffiles
    ${PROJECT_SOURCE_DIR}/tools/debian/postinst
    ${PROJECT_SOURCE_DIR}/tools/debian/postrm)
# The scripts 0755 and the rest 0644, whatever the checkout's modes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

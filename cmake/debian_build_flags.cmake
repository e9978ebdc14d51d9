# Debian's build flags, as its own packages are built with (dpkg-buildflags with every
# hardening feature: fortified functions, the stack protector, PIE, full RELRO with bind-now),
# for a program that reads text from devices and from port servers on the network.
#   VEMRA_DEBIAN_BUILD_FLAGS=ON   the release preset, so the package and ./run get them
# dpkg-buildflags also takes the builder's own DEB_*FLAGS_APPEND and the like, as it does for a
# Debian package. Not for a sanitizer build: ASan and _FORTIFY_SOURCE do not mix.
option(VEMRA_DEBIAN_BUILD_FLAGS "Build with Debian's hardening flags (dpkg-buildflags)" OFF)
if(NOT VEMRA_DEBIAN_BUILD_FLAGS)
    return()
endif()
if(VEMRA_SANITIZE)
    message(FATAL_ERROR "VEMRA_DEBIAN_BUILD_FLAGS and VEMRA_SANITIZE do not go together")
endif()
find_program(VEMRA_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT VEMRA_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "Debian's build flags need dpkg-buildflags (apt-get install dpkg-dev); "
                        "configure with -DVEMRA_DEBIAN_BUILD_FLAGS=OFF to build without them")
endif()
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    # From the source folder: its file-prefix map makes the paths in the binaries relative.
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${VEMRA_DPKG_BUILDFLAGS} --get ${kind}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    if(kind STREQUAL "LDFLAGS")
        add_link_options(${flags})
    else()
        add_compile_options(${flags})
    endif()
    list(JOIN flags " " shown)
    message(STATUS "Debian's ${kind}: ${shown}")
endforeach()

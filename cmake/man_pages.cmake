# Manual pages, written at build time from each program's own --help and --version by
# tools/make-man-page (with help2man), so that they say what the program says; an include file
# beside the program's sources adds its exit status, files and examples. Installed gzipped to
# share/man/man1.
#   VEMRA_MAN_PAGES=ON    needs help2man (the default when the tests are built: they read them)
#   VEMRA_MAN_PAGES=AUTO  when help2man is installed (the default otherwise)
#   VEMRA_MAN_PAGES=OFF   none
include(GNUInstallDirs)
if(VEMRA_TESTS)
    set(vemra_man_default ON)
else()
    set(vemra_man_default AUTO)
endif()
set(VEMRA_MAN_PAGES ${vemra_man_default} CACHE STRING
    "Manual pages from the programs' --help (help2man): ON, AUTO or OFF")
set_property(CACHE VEMRA_MAN_PAGES PROPERTY STRINGS ON AUTO OFF)

set(VEMRA_BUILD_MAN_PAGES OFF)
if(NOT VEMRA_MAN_PAGES STREQUAL "OFF")
    find_program(VEMRA_HELP2MAN help2man)
    if(VEMRA_HELP2MAN)
        set(VEMRA_BUILD_MAN_PAGES ON)
    elseif(VEMRA_MAN_PAGES STREQUAL "AUTO")
        message(WARNING "No manual pages, here nor in the package: help2man is not installed "
                        "(apt-get install help2man)")
    else()
        message(FATAL_ERROR "The manual pages need help2man (apt-get install help2man); "
                            "configure with -DVEMRA_MAN_PAGES=OFF to build without them")
    endif()
endif()
if(VEMRA_TESTS AND NOT VEMRA_BUILD_MAN_PAGES)
    message(FATAL_ERROR "The tests read the manual pages: build them (help2man) or the tests "
                        "not (-DVEMRA_TESTS=OFF)")
endif()

# vemra_man_page(<program> <include file, relative to the calling folder> [SCRIPT <path>])
# <program> is a program target, or with SCRIPT the name of a script that runs the window
# program (built beside it, at <path>).
function(vemra_man_page name include)
    cmake_parse_arguments(ARG "" "SCRIPT" "" ${ARGN})
    if(NOT VEMRA_BUILD_MAN_PAGES)
        return()
    endif()
    if(ARG_SCRIPT)
        set(program ${ARG_SCRIPT})
        set(program_depends ${ARG_SCRIPT} Vemra)
    else()
        set(program $<TARGET_FILE:${name}>)
        set(program_depends ${name})
    endif()
    set(page ${CMAKE_BINARY_DIR}/man/${name}.1)
    add_custom_command(
        OUTPUT ${page} ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${PROJECT_SOURCE_DIR}/tools/make-man-page ${VEMRA_HELP2MAN}
                ${program} ${CMAKE_CURRENT_SOURCE_DIR}/${include}
                ${PROJECT_VERSION} ${page}
        DEPENDS ${program_depends} ${CMAKE_CURRENT_SOURCE_DIR}/${include}
                ${PROJECT_SOURCE_DIR}/tools/make-man-page
        COMMENT "Manual page ${name}(1)"
        VERBATIM)
    add_custom_target(${name}_man_page ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

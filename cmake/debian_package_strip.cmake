# Run by cpack after the package's files are installed and stripped (CPACK_PRE_BUILD_SCRIPTS):
# removes the .comment section, the compiler's version, which a stripped program keeps.
foreach(program ${CPACK_VEMRA_STRIPPED_PROGRAMS})
    file(GLOB_RECURSE found ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/${program})
    if(NOT found)
        message(FATAL_ERROR "the package has no program ${program} to strip")
    endif()
    foreach(file ${found})
        execute_process(COMMAND ${CPACK_VEMRA_STRIP} --remove-section=.comment ${file}
                        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
endforeach()

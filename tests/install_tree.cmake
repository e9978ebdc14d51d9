# Installs the build tree BUILD_DIR under ROOT as the package does (prefix /usr), afresh.
#   cmake -DBUILD_DIR=... -DROOT=... -P install_tree.cmake
file(REMOVE_RECURSE ${ROOT})
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${ROOT}
            ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
    OUTPUT_QUIET
    COMMAND_ERROR_IS_FATAL ANY)

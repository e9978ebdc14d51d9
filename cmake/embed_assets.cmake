# Embeds text files in a C++ source at build time, each with the SHA-256 of its bytes as a
# Content-Security-Policy names a source by ('sha256-' and the digest in base64), so that a page
# can carry a style sheet or a script inline and allow exactly it.
#
#   cmake -DOUTPUT=FILE.cpp -DHEADER=report/page_assets.h -DNAMESPACE=vemra::report::assets
#         -DASSETS="name=path;name=path" -P embed_assets.cmake
#
# For each asset NAME the source defines `std::string_view NAME()` (its bytes) and
# `std::string_view NAMEHash()` ("'sha256-...'"), as HEADER declares them.

# The bytes of a hexadecimal digest in base64 (RFC 4648, padded).
function(hex_to_base64 hex out)
    set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
    string(LENGTH "${hex}" length)
    set(text "")
    set(at 0)
    while(at LESS length)
        math(EXPR left "${length} - ${at}")
        if(left GREATER_EQUAL 6)
            set(bytes 3)
        else()
            math(EXPR bytes "${left} / 2")
        endif()
        math(EXPR digits "${bytes} * 2")
        string(SUBSTRING "${hex}" ${at} ${digits} group)
        # A short last group is filled with zero bytes, and its characters beyond them padded.
        math(EXPR value "0x${group} << (8 * (3 - ${bytes}))")
        math(EXPR characters "${bytes} + 1")
        foreach(shift 18 12 6 0)
            if(characters GREATER 0)
                math(EXPR index "(${value} >> ${shift}) & 63")
                string(SUBSTRING "${alphabet}" ${index} 1 character)
                string(APPEND text "${character}")
                math(EXPR characters "${characters} - 1")
            else()
                string(APPEND text "=")
            endif()
        endforeach()
        math(EXPR at "${at} + ${digits}")
    endwhile()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(source "// Made by cmake/embed_assets.cmake from the files it names; not to be edited.\n")
string(APPEND source "#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n")
foreach(asset IN LISTS ASSETS)
    string(REGEX MATCH "^([A-Za-z_][A-Za-z0-9_]*)=(.*)$" named "${asset}")
    if(NOT named)
        message(FATAL_ERROR "embed_assets: '${asset}' is not NAME=PATH")
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(path "${CMAKE_MATCH_2}")
    file(READ "${path}" text)
    string(SHA256 digest "${text}")
    hex_to_base64("${digest}" hash)
    # The bytes as a list of hexadecimal characters, so that no text of the file can end a
    # literal.
    file(READ "${path}" bytes HEX)
    string(LENGTH "${bytes}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," array "${bytes}")
    string(APPEND source "\nnamespace {\nconstexpr char k_${name}[] = {${array}'\\0'};\n}\n")
    string(APPEND source "std::string_view ${name}() {\n    return {k_${name}, ${size}};\n}\n")
    string(APPEND source "std::string_view ${name}Hash() {\n    return \"'sha256-${hash}'\";\n}\n")
endforeach()
string(APPEND source "\n} // namespace ${NAMESPACE}\n")

file(WRITE "${OUTPUT}" "${source}")

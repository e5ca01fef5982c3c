# CLI11 for the Windows build: the header-only library of Debian's
# libcli11-dev. Its headers are copied into the build tree so that the cross
# compiler never sees the rest of the Linux /usr/include.
set(_tolvane_cli11_src /usr/include/CLI)
if(NOT EXISTS ${_tolvane_cli11_src}/CLI.hpp)
    set(CLI11_FOUND FALSE)
    set(CLI11_NOT_FOUND_MESSAGE "${_tolvane_cli11_src}/CLI.hpp is missing (libcli11-dev)")
    return()
endif()
set(_tolvane_cli11_include ${CMAKE_BINARY_DIR}/cli11-include)
file(COPY ${_tolvane_cli11_src} DESTINATION ${_tolvane_cli11_include})
if(NOT TARGET CLI11::CLI11)
    add_library(CLI11::CLI11 INTERFACE IMPORTED)
    set_target_properties(CLI11::CLI11 PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES ${_tolvane_cli11_include})
endif()
set(CLI11_FOUND TRUE)

# nlohmann/json for the Windows build: the header-only library of Debian's
# nlohmann-json3-dev. Its headers are copied into the build tree so that the
# cross compiler never sees the rest of the Linux /usr/include.
set(_tolvane_json_src /usr/include/nlohmann)
if(NOT EXISTS ${_tolvane_json_src}/json.hpp)
    set(nlohmann_json_FOUND FALSE)
    set(nlohmann_json_NOT_FOUND_MESSAGE "${_tolvane_json_src}/json.hpp is missing (nlohmann-json3-dev)")
    return()
endif()
set(_tolvane_json_include ${CMAKE_BINARY_DIR}/nlohmann-include)
file(COPY ${_tolvane_json_src} DESTINATION ${_tolvane_json_include})
if(NOT TARGET nlohmann_json::nlohmann_json)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES ${_tolvane_json_include})
endif()
set(nlohmann_json_FOUND TRUE)

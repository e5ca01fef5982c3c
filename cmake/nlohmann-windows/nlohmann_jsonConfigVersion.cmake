# The version of the headers that the configuration above hands over.
include(/usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake OPTIONAL
        RESULT_VARIABLE _tolvane_json_version)
if(NOT _tolvane_json_version)
    set(PACKAGE_VERSION_UNSUITABLE TRUE)
endif()

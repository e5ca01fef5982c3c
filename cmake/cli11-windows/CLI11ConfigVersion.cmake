# The version of the headers that the configuration above hands over.
include(/usr/share/cmake/CLI11/CLI11ConfigVersion.cmake OPTIONAL
        RESULT_VARIABLE _tolvane_cli11_version)
if(NOT _tolvane_cli11_version)
    set(PACKAGE_VERSION_UNSUITABLE TRUE)
endif()

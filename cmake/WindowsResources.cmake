# The resources that every Windows program carries beside its own: a version
# resource and a manifest, both stamped with the project's version so that it
# has one source.
#   tolvane_windows_resources(TARGET DESCRIPTION text RC script MANIFEST file.in ICON file.ico)
# RC is the program's own resource script; it names the manifest and the icon
# by their file names alone, which windres finds on the include path: the
# manifest made in the build tree, the icon's own folder.
function(tolvane_windows_resources target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION;RC;MANIFEST;ICON" "")
    foreach(required DESCRIPTION RC MANIFEST ICON)
        if(NOT arg_${required})
            message(FATAL_ERROR "tolvane_windows_resources(${target}): no ${required}")
        endif()
    endforeach()
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
        set(name ${target})
    endif()
    set(tweak 0)
    if(PROJECT_VERSION_TWEAK)
        set(tweak ${PROJECT_VERSION_TWEAK})
    endif()
    set(TOLVANE_RC_VERSION_QUAD
        "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${tweak}")
    set(TOLVANE_RC_VERSION_COMMAS
        "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${tweak}")
    set(TOLVANE_RC_DESCRIPTION "${arg_DESCRIPTION}")
    set(TOLVANE_RC_NAME "${name}")
    # The copyright line of the licence, as it stands there.
    file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE TOLVANE_RC_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)

    set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
    get_filename_component(manifest_name ${arg_MANIFEST} NAME_WLE)
    configure_file(${arg_MANIFEST} ${generated}/${manifest_name} @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/versioninfo.rc.in
                   ${generated}/versioninfo.rc @ONLY)
    get_filename_component(icon_dir ${arg_ICON} DIRECTORY)
    target_sources(${target} PRIVATE ${arg_RC} ${generated}/versioninfo.rc)
    # Source properties belong to a folder: set them where the target is.
    set_property(SOURCE ${arg_RC} TARGET_DIRECTORY ${target} APPEND PROPERTY
                 INCLUDE_DIRECTORIES ${generated} ${icon_dir})
    set_property(SOURCE ${arg_RC} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS
                 ${generated}/${manifest_name} ${arg_ICON})
endfunction()

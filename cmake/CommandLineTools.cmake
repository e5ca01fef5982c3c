# The command-line tools carry the C++ run-time in themselves: a run of a
# small database is mostly the process's start, and binding libstdc++'s
# symbols at start-up (everything is bound then, with -z now) made about a
# third of it. The window program keeps the shared run-time that Qt uses.
# Sanitizer and fuzz builds bring their own run-times and are left as they
# are; the Windows build links everything statically already.
function(tolvane_command_line_tool target)
    if(NOT WIN32 AND NOT TOLVANE_SANITIZE AND NOT TOLVANE_FUZZ)
        target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
endfunction()

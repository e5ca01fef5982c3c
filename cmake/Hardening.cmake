# The hardening Debian's own builds use, for optimised builds on Linux: buffer
# checks in the C library's string and memory calls, stack canaries, a
# read-only relocation table bound at start-up, and position-independent
# executables. Sanitizer and fuzz builds bring their own run-time checks and
# are left as they are.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Emscripten links no stack canary (__stack_chk_guard), and WebAssembly's
# own stack is out of the program's reach.
if(NOT WIN32 AND NOT EMSCRIPTEN AND NOT TOLVANE_SANITIZE AND NOT TOLVANE_FUZZ)
    set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
    add_compile_options($<${optimised}:-U_FORTIFY_SOURCE> $<${optimised}:-D_FORTIFY_SOURCE=2>
                        $<${optimised}:-fstack-protector-strong>)
    add_link_options($<${optimised}:LINKER:-z,relro,-z,now>)
endif()

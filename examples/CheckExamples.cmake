# Regenerates the sample files into a scratch folder and compares them with
# the committed ones, so that the generator and examples/ never drift apart.
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
execute_process(COMMAND "${GENERATOR}" "${SCRATCH}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "make_examples failed: ${result}")
endif()
foreach(name sample.usedcar body.txt broken.usedcar)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${SCRATCH}/${name}"
                            "${EXAMPLES}/${name}" RESULT_VARIABLE differs)
    if(NOT differs EQUAL 0)
        message(FATAL_ERROR "examples/${name} is not what make_examples writes")
    endif()
endforeach()

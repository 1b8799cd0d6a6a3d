# Runs the factory sample generator into OUTPUT_DIR and fails, naming every file that differs,
# unless each regenerated WAV is byte-identical to the one in REFERENCE_DIR.
#
#   cmake -DGENERATOR=<exe> -DOUTPUT_DIR=<dir> -DREFERENCE_DIR=<dir> -P CompareFactorySamples.cmake

foreach(var GENERATOR OUTPUT_DIR REFERENCE_DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

file(REMOVE_RECURSE "${OUTPUT_DIR}")
file(MAKE_DIRECTORY "${OUTPUT_DIR}")
execute_process(COMMAND "${GENERATOR}" "${OUTPUT_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${GENERATOR} failed: ${result}")
endif()

set(differing)
foreach(name break pulse hats stab texture)
    set(generated "${OUTPUT_DIR}/${name}.wav")
    set(committed "${REFERENCE_DIR}/${name}.wav")
    if(NOT EXISTS "${generated}")
        list(APPEND differing "${name}.wav (not generated)")
        continue()
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${generated}" "${committed}"
        RESULT_VARIABLE same)
    if(NOT same EQUAL 0)
        list(APPEND differing "${name}.wav")
    endif()
endforeach()

if(differing)
    list(JOIN differing ", " names)
    message(FATAL_ERROR "Regenerated factory samples differ from ${REFERENCE_DIR}: ${names}\n"
        "If the change to tools/factorygen is intended, run tarnhook-factorygen ${REFERENCE_DIR} "
        "and commit the new files.")
endif()
message(STATUS "All five factory samples reproduce byte for byte.")

# Runs a generator of committed files into OUTPUT_DIR and fails, naming every file that differs,
# unless each regenerated file is byte-identical to the one in REFERENCE_DIR. WHAT names the files
# in the messages and FIX says how to store an intended change.
#
#   cmake -DGENERATOR=<exe> -DOUTPUT_DIR=<dir> -DREFERENCE_DIR=<dir> -DFILES=<a.wav;b.wav;...>
#         -DWHAT=<text> -DFIX=<text> -P CompareGenerated.cmake

foreach(var GENERATOR OUTPUT_DIR REFERENCE_DIR FILES WHAT FIX)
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
foreach(name ${FILES})
    if(NOT EXISTS "${OUTPUT_DIR}/${name}")
        list(APPEND differing "${name} (not generated)")
        continue()
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUTPUT_DIR}/${name}" "${REFERENCE_DIR}/${name}"
        RESULT_VARIABLE same)
    if(NOT same EQUAL 0)
        list(APPEND differing "${name}")
    endif()
endforeach()

if(differing)
    list(JOIN differing ", " names)
    message(FATAL_ERROR "Regenerated ${WHAT} differ from ${REFERENCE_DIR}: ${names}\n${FIX}")
endif()
message(STATUS "All ${WHAT} reproduce byte for byte.")

# Runs the artwork generator into OUTPUT_DIR and fails, naming every image that differs, unless
# each regenerated PNG is byte-identical to the one in REFERENCE_DIR.
#
#   cmake -DGENERATOR=<exe> -DOUTPUT_DIR=<dir> -DREFERENCE_DIR=<dir> -DNAMES=<a;b;...> -P CompareArtwork.cmake

foreach(var GENERATOR OUTPUT_DIR REFERENCE_DIR NAMES)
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
foreach(name ${NAMES})
    set(generated "${OUTPUT_DIR}/${name}.png")
    set(committed "${REFERENCE_DIR}/${name}.png")
    if(NOT EXISTS "${generated}")
        list(APPEND differing "${name}.png (not generated)")
        continue()
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${generated}" "${committed}"
        RESULT_VARIABLE same)
    if(NOT same EQUAL 0)
        list(APPEND differing "${name}.png")
    endif()
endforeach()

if(differing)
    list(JOIN differing ", " names)
    message(FATAL_ERROR "Regenerated panel images differ from ${REFERENCE_DIR}: ${names}\n"
        "If the change to tools/artgen or the layout is intended, run tarnhook-artgen ${REFERENCE_DIR} "
        "and commit the new files.")
endif()
message(STATUS "All panel images reproduce byte for byte.")

# cmake -DGZIP=... -DSOURCE=... -DTARGET=... -P Gzip.cmake: compresses SOURCE into TARGET at the
# highest level, without the file's name or time in the header (what Debian asks of manual pages and
# changelogs).
get_filename_component(folder "${TARGET}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
execute_process(COMMAND "${GZIP}" -n -9 -c "${SOURCE}" OUTPUT_FILE "${TARGET}.part" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE "${TARGET}.part")
    message(FATAL_ERROR "gzip ${SOURCE}: ${result}")
endif()
file(RENAME "${TARGET}.part" "${TARGET}")

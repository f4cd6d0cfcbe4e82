# QUENDAL_SANITIZE=address,undefined builds every target (the program, the encoder, the video
# service, the tests and their helper programs) with those sanitizers. Undefined behaviour stops
# the process at once, like an address error. Tests of such a build run through
# tests/sanitizer/run-checked, which fails a test when any process it started wrote a report.
set(QUENDAL_SANITIZE "" CACHE STRING
    "Sanitizers to build with, e.g. address,undefined (empty: none)")

if(QUENDAL_SANITIZE)
    set(quendal_sanitize_flags -fsanitize=${QUENDAL_SANITIZE} -fno-omit-frame-pointer)
    if(QUENDAL_SANITIZE MATCHES "undefined")
        list(APPEND quendal_sanitize_flags -fno-sanitize-recover=undefined)
    endif()
    add_compile_options(${quendal_sanitize_flags})
    add_link_options(-fsanitize=${QUENDAL_SANITIZE})
    set(QUENDAL_TEST_LAUNCHER "${PROJECT_SOURCE_DIR}/tests/sanitizer/run-checked")
else()
    set(QUENDAL_TEST_LAUNCHER "")
endif()

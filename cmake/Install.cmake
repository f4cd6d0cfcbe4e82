# The installed layout, which cmake --install and the Debian package lay out under a prefix:
#
#   bin/quendal                    a link to lib/quendal/quendal (the program finds its encoder beside
#                                  its real executable)
#   bin/quendal-videoservice       the local video service
#   lib/quendal/quendal            the program built for this layout: its downloads go to the user's
#   lib/quendal/cnvrtWin32.dll     "<download folder>/Quendal/"; the encoder beside it
#   share/applications, share/icons/hicolor, share/metainfo, share/man/man1, share/doc/quendal
#
# The build folder's bin/ stays the portable application folder; the installed program is made from
# the same libraries, only its main() is compiled again (with QUENDAL_PORTABLE=0), so installing or
# packaging reuses the normal build.

set(QUENDAL_STAGE_DIR "${CMAKE_BINARY_DIR}/install-layout")

target_compile_definitions(quendal PRIVATE QUENDAL_PORTABLE=1)
add_executable(quendal-installed "${PROJECT_SOURCE_DIR}/src/app/main.cpp")
target_link_libraries(quendal-installed PRIVATE quendal_app)
target_compile_definitions(quendal-installed PRIVATE QUENDAL_PORTABLE=0)
set_target_properties(quendal-installed PROPERTIES OUTPUT_NAME quendal
                                                   RUNTIME_OUTPUT_DIRECTORY "${QUENDAL_STAGE_DIR}")
install(TARGETS quendal-installed RUNTIME DESTINATION "${QUENDAL_INSTALL_DIR}")
# What Debian's hardening asks of installed programs: a read-only offset table, bound at start.
foreach(program quendal-installed cnvrtWin32.dll quendal-videoservice)
    if(TARGET ${program})
        target_link_options(${program} PRIVATE "LINKER:-z,relro,-z,now")
    endif()
endforeach()
# tools/encoder installs cnvrtWin32.dll into QUENDAL_INSTALL_DIR.
if(TARGET quendal-videoservice)
    install(TARGETS quendal-videoservice RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

# A relative link, so the layout works under any prefix (and unpacked anywhere).
file(RELATIVE_PATH quendal_link_target "/${CMAKE_INSTALL_BINDIR}" "/${QUENDAL_INSTALL_DIR}/quendal")
file(MAKE_DIRECTORY "${QUENDAL_STAGE_DIR}/bin")
file(CREATE_LINK "${quendal_link_target}" "${QUENDAL_STAGE_DIR}/bin/quendal" SYMBOLIC)
install(FILES "${QUENDAL_STAGE_DIR}/bin/quendal" DESTINATION "${CMAKE_INSTALL_BINDIR}")

# The desktop entry and the AppStream metainfo, named after the application's reverse-DNS name.
set(QUENDAL_RELEASE_DATE "2026-12-16")
configure_file("${PROJECT_SOURCE_DIR}/resources/quendal.desktop.in" "${QUENDAL_STAGE_DIR}/${QUENDAL_APP_ID}.desktop"
               COPYONLY)
configure_file("${PROJECT_SOURCE_DIR}/resources/quendal.metainfo.xml.in"
               "${QUENDAL_STAGE_DIR}/${QUENDAL_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${QUENDAL_STAGE_DIR}/${QUENDAL_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${QUENDAL_STAGE_DIR}/${QUENDAL_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# Icons: the hand-made small sizes, the larger ones rendered from the same drawing, and the drawing.
foreach(size 16 24 32 48 64 128 256)
    install(FILES "${PROJECT_SOURCE_DIR}/resources/icons/quendal-${size}.png"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps" RENAME quendal.png)
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/resources/icons/quendal.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

# Manual pages and the Debian changelog, compressed the way Debian wants them (no name or time
# stamp in the gzip header, so the package is the same from one build to the next).
find_program(QUENDAL_GZIP gzip REQUIRED)
set(quendal_gzipped "")
function(quendal_gzip source target)
    add_custom_command(OUTPUT "${target}"
                       COMMAND "${CMAKE_COMMAND}" -DGZIP=${QUENDAL_GZIP} -DSOURCE=${source} -DTARGET=${target} -P
                               "${PROJECT_SOURCE_DIR}/cmake/Gzip.cmake"
                       DEPENDS "${source}" "${PROJECT_SOURCE_DIR}/cmake/Gzip.cmake" VERBATIM)
    set(quendal_gzipped ${quendal_gzipped} "${target}" PARENT_SCOPE)
endfunction()
foreach(page quendal.1 quendal-videoservice.1)
    quendal_gzip("${PROJECT_SOURCE_DIR}/docs/man/${page}" "${QUENDAL_STAGE_DIR}/man/${page}.gz")
    install(FILES "${QUENDAL_STAGE_DIR}/man/${page}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endforeach()
quendal_gzip("${PROJECT_SOURCE_DIR}/resources/debian/changelog" "${QUENDAL_STAGE_DIR}/doc/changelog.gz")
add_custom_target(quendal-install-files ALL DEPENDS ${quendal_gzipped})
install(FILES "${QUENDAL_STAGE_DIR}/doc/changelog.gz" "${PROJECT_SOURCE_DIR}/resources/debian/copyright"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# Everything the installed layout holds, so packaging can build just that (scripts/package).
add_custom_target(quendal-installable)
add_dependencies(quendal-installable quendal-installed quendal-install-files)
foreach(tool cnvrtWin32.dll quendal-videoservice)
    if(TARGET ${tool})
        add_dependencies(quendal-installable ${tool})
    endif()
endforeach()
# Installing (and CPack) takes what has been built and does not build the whole tree first, so
# packaging a built tree is quick; scripts/package builds quendal-installable before.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# What `make install` puts under the prefix: the two streaming libraries with their headers and
# pkg-config files, the viewer's challenge-response library with its header and pkg-config file,
# the control's
# module and the three programs. Nothing is registered or started. Installed programs and the
# module find the libraries through run paths relative to themselves, so a staged (DESTDIR) or
# moved tree works as well.
include(GNUInstallDirs)

# The control's module is loaded by path, not linked: it stays out of the linker's folder.
set(CAMSUITE_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/kestrin)

function(camsuite_relative_run_path out from to)
    file(RELATIVE_PATH relative ${CMAKE_INSTALL_PREFIX}/${from} ${CMAKE_INSTALL_PREFIX}/${to})
    if(relative STREQUAL "")
        set(${out} "$ORIGIN" PARENT_SCOPE)
    else()
        set(${out} "$ORIGIN/${relative}" PARENT_SCOPE)
    endif()
endfunction()

# The streaming libraries: a host builds from `pkg-config --cflags --libs tolvane` (or mirrasol).
foreach(library tolvane mirrasol)
    install(TARGETS ${library} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT streaming)
    install(FILES ${PROJECT_SOURCE_DIR}/streaming/${library}/include/${library}.h
                  ${PROJECT_SOURCE_DIR}/streaming/include/stream_records.h
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${library} COMPONENT streaming)
    configure_file(${PROJECT_SOURCE_DIR}/streaming/${library}/${library}.pc.in
                   ${PROJECT_BINARY_DIR}/pkgconfig/${library}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${library}.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT streaming)
endforeach()

# A server builds from `pkg-config --cflags --libs halvorin_auth` alike.
install(TARGETS halvorin_auth LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT viewer)
install(FILES ${PROJECT_SOURCE_DIR}/viewer/auth/include/halvorin_auth.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/halvorin COMPONENT viewer)
configure_file(${PROJECT_SOURCE_DIR}/viewer/auth/halvorin_auth.pc.in
               ${PROJECT_BINARY_DIR}/pkgconfig/halvorin_auth.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/halvorin_auth.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT viewer)

camsuite_relative_run_path(program_run_path ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
camsuite_relative_run_path(module_run_path ${CAMSUITE_MODULE_DIR} ${CMAKE_INSTALL_LIBDIR})
camsuite_relative_run_path(host_module_path ${CMAKE_INSTALL_BINDIR} ${CAMSUITE_MODULE_DIR})

if(TARGET kestrin_web)
    set_target_properties(kestrin_web PROPERTIES INSTALL_RPATH "${module_run_path}")
    install(TARGETS kestrin_web LIBRARY DESTINATION ${CAMSUITE_MODULE_DIR} COMPONENT control)
endif()
if(TARGET kestrin-host)
    # The module's folder too, so `kestrin-host --regserver libkestrin_web.so` finds it by name.
    set_target_properties(kestrin-host PROPERTIES
        INSTALL_RPATH "${program_run_path};${host_module_path}")
    install(TARGETS kestrin-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT control)
endif()
foreach(program halvorin sevrano)
    if(TARGET ${program})
        set_target_properties(${program} PROPERTIES INSTALL_RPATH "${program_run_path}")
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
                COMPONENT programs)
    endif()
endforeach()

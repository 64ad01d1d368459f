# What `make install` puts in place under CMAKE_INSTALL_PREFIX (DESTDIR honoured): the
# programs, the man pages, the manager's help pages and the systemd unit zub.service, which runs `zubsc boot` when the
# computer starts so that the services with start type automatic start with it. The target
# `uninstall` removes again what the last installation from this build directory put in place.
include(GNUInstallDirs)

foreach(program czub zubserve zubss zubcc zubsc zubmgr)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/doc/man/ DESTINATION ${CMAKE_INSTALL_MANDIR})

# The manager's help pages go next to it, where its help frame looks for them.
if(TARGET zubmgr)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/manager/help/ DESTINATION ${CMAKE_INSTALL_BINDIR}/zubserver)
endif()

# systemd looks for units of a package installed under a prefix in <prefix>/lib/systemd/system.
set(ZUB_INSTALL_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/zub.service.in ${PROJECT_BINARY_DIR}/zub.service @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zub.service DESTINATION lib/systemd/system)

configure_file(${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake.in
               ${PROJECT_BINARY_DIR}/cmake_uninstall.cmake @ONLY)
add_custom_target(uninstall COMMAND ${CMAKE_COMMAND} -P ${PROJECT_BINARY_DIR}/cmake_uninstall.cmake)

# What `make install` puts in place under CMAKE_INSTALL_PREFIX (DESTDIR honoured): the
# programs, the man pages, the manager's help pages and the systemd unit zub.service, which
# runs `zubsc boot` when the computer starts so that the services with start type automatic
# start with it. The target `uninstall` removes again what the last installation from this
# build directory put in place, the folders it created included.
include(GNUInstallDirs)

# Where the manager's help pages are installed; the manager looks for them there.
set(ZUB_HELP_DIR ${CMAKE_INSTALL_DATADIR}/zub/help)
if(TARGET zub_mgrcore)
  target_compile_definitions(zub_mgrcore PUBLIC ZUB_HELP_DIR="${CMAKE_INSTALL_PREFIX}/${ZUB_HELP_DIR}")
endif()

set(ZUB_UNIT_DIR lib/systemd/system)
set(ZUB_INSTALL_DIRS_FILE ${PROJECT_BINARY_DIR}/install_dirs.txt)

# Before anything is copied: the folders on the way to each destination that do not exist yet.
# Uninstall removes them again once they are empty; folders that were there stay. A second
# installation over the first keeps the first one's list.
install(CODE "
  set(created)
  if(EXISTS \"${ZUB_INSTALL_DIRS_FILE}\")
    file(STRINGS \"${ZUB_INSTALL_DIRS_FILE}\" created)
  endif()
  foreach(dir ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_MANDIR}/man8
              ${ZUB_HELP_DIR} ${ZUB_UNIT_DIR})
    set(path \"\${CMAKE_INSTALL_PREFIX}/\${dir}\")
    set(walked \"\")
    string(REPLACE \"/\" \";\" parts \"\${path}\")
    foreach(part IN LISTS parts)
      if(part STREQUAL \"\")
        continue()
      endif()
      set(walked \"\${walked}/\${part}\")
      if(NOT IS_DIRECTORY \"\$ENV{DESTDIR}\${walked}\")
        list(APPEND created \"\${walked}\")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES created)
  list(JOIN created \"\\n\" text)
  file(WRITE \"${ZUB_INSTALL_DIRS_FILE}\" \"\${text}\\n\")
")

foreach(program czub zubserve zubss zubcc zubsc zubmgr)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/doc/man/ DESTINATION ${CMAKE_INSTALL_MANDIR})

# Help pages are data, not programs: they stay out of the folders on PATH.
if(TARGET zubmgr)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/manager/help/ DESTINATION ${ZUB_HELP_DIR})
endif()

# systemd looks for units of a package installed under a prefix in <prefix>/lib/systemd/system.
set(ZUB_INSTALL_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/zub.service.in ${PROJECT_BINARY_DIR}/zub.service @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zub.service DESTINATION ${ZUB_UNIT_DIR})

# The man pages join the index that apropos and whatis search. A staged installation (DESTDIR)
# is indexed where it is finally installed, by its package.
install(CODE "
  find_program(mandb_program mandb)
  if(mandb_program AND \"\$ENV{DESTDIR}\" STREQUAL \"\")
    execute_process(COMMAND \${mandb_program} -q RESULT_VARIABLE indexed)
    if(NOT indexed EQUAL 0)
      message(WARNING \"mandb could not update the man page index; apropos finds the pages after its next run\")
    endif()
  endif()
")

set(ZUB_UNIT_PATH ${CMAKE_INSTALL_PREFIX}/${ZUB_UNIT_DIR}/zub.service)
configure_file(${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake.in
               ${PROJECT_BINARY_DIR}/cmake_uninstall.cmake @ONLY)
add_custom_target(uninstall COMMAND ${CMAKE_COMMAND} -P ${PROJECT_BINARY_DIR}/cmake_uninstall.cmake)

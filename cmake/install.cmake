# Helpers for what the programs install beside themselves.
find_program(QV_GZIP gzip)

# Installs a man page compressed, as Debian keeps them. -n keeps the name and time stamp out of
# the .gz, so that two builds of one version give the same package bytes.
function(qv_gzip_man_page page target component)
  if(NOT QV_GZIP)
    message(WARNING "gzip not found: ${page} is not installed")
    return()
  endif()
  add_custom_command(OUTPUT ${page}.gz
                     COMMAND ${QV_GZIP} -9nkf ${page}
                     DEPENDS ${page}
                     VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

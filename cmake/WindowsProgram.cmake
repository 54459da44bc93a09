# What makes a Windows .exe a Windows program: an icon, version information from the project's
# version, and an application manifest (cmake/windows/). Nothing on other systems.
#
# gatehouse_windows_program(<target> <name> <description>): <name> is the .exe's name without
# ".exe" (the launcher's target is launcher-bare, its file launcher.exe). Every program declares
# itself aware of each monitor's DPI: the launcher's window scales itself, and the tools have no
# window for Windows to stretch.
#
# The icon is resources/icon.png, put into an .ico container by the bundler at build time. The
# launcher shows the skin's icon on its window and shortcut; this one is what Explorer shows for the
# file itself.
if(WIN32)
  enable_language(RC)
  set(GATEHOUSE_ICON_FILE ${CMAKE_BINARY_DIR}/gatehouse.ico)
  add_custom_command(OUTPUT ${GATEHOUSE_ICON_FILE}
                     COMMAND bundler --icon ${CMAKE_SOURCE_DIR}/resources/icon.png --out ${GATEHOUSE_ICON_FILE}
                     DEPENDS bundler ${CMAKE_SOURCE_DIR}/resources/icon.png
                     COMMENT "Making the programs' icon" VERBATIM)
  add_custom_target(windows_program_icon DEPENDS ${GATEHOUSE_ICON_FILE})
endif()

function(gatehouse_windows_program target name description)
  if(NOT WIN32)
    return()
  endif()
  set(GATEHOUSE_RC_NAME ${name})
  set(GATEHOUSE_RC_DESCRIPTION ${description})
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-program)
  set(GATEHOUSE_RC_MANIFEST ${_dir}/program.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/program.manifest.in ${GATEHOUSE_RC_MANIFEST} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/program.rc.in ${_dir}/program.rc @ONLY)
  set_source_files_properties(${_dir}/program.rc PROPERTIES
                              OBJECT_DEPENDS "${GATEHOUSE_ICON_FILE};${GATEHOUSE_RC_MANIFEST}")
  target_sources(${target} PRIVATE ${_dir}/program.rc)
  add_dependencies(${target} windows_program_icon)
endfunction()

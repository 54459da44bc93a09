# What makes a Windows .exe a Windows program: an icon, version information from the project's
# version, and an application manifest (cmake/windows/). Nothing on other systems.
#
# gatehouse_windows_program(<target> <name> <description> [SYSTEM_SCALED]): <name> is the .exe's
# name without ".exe" (the launcher's target is launcher-bare, its file launcher.exe). A program
# whose window does not scale itself with the monitor's DPI yet says SYSTEM_SCALED: it declares no
# DPI awareness, so that Windows enlarges its window on a high-DPI monitor instead of showing it
# at a fraction of its size.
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
  cmake_parse_arguments(PARSE_ARGV 3 _program "SYSTEM_SCALED" "" "")
  if(_program_SYSTEM_SCALED)
    set(GATEHOUSE_RC_DPI "")
  else()
    set(GATEHOUSE_RC_DPI
        "      <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>\n      <dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>\n")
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

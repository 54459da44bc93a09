# Resources appended to the launcher after it is linked (see tools/bundler).
#
# gatehouse_add_resource(TYPE RawData|String|Font|Layout (ID <n> | NAME <name>) FILE <path>
#                        [FORMAT file|texts|settings] [DEPENDS <target>...])
#   FORMAT file (default): the file's bytes are the resource.
#   FORMAT texts: a text table source, "number<TAB>text" lines, one String resource per line (TYPE
#                 and ID/NAME are ignored).
#   FORMAT settings: "field=value" lines (reserved_text, update_url, shortcut_name, skip_shortcut,
#                 make_backup, run_custom), stored as the scrambled configuration block.
#   DEPENDS: targets that produce FILE at build time.
# Call it from any folder added before src/app; the launcher target collects every call.
function(gatehouse_add_resource)
  cmake_parse_arguments(R "" "TYPE;ID;NAME;FILE;FORMAT" "DEPENDS" ${ARGN})
  if(NOT R_FORMAT)
    set(R_FORMAT file)
  endif()
  if(NOT R_FORMAT STREQUAL "texts")
    if(NOT R_TYPE MATCHES "^(RawData|String|Font|Layout)$")
      message(FATAL_ERROR "gatehouse_add_resource: TYPE must be RawData, String, Font or Layout")
    endif()
    if((DEFINED R_ID AND DEFINED R_NAME) OR (NOT DEFINED R_ID AND NOT DEFINED R_NAME))
      message(FATAL_ERROR "gatehouse_add_resource: give exactly one of ID and NAME")
    endif()
  endif()
  if(NOT R_FILE)
    message(FATAL_ERROR "gatehouse_add_resource: FILE is required")
  endif()
  if(NOT IS_ABSOLUTE "${R_FILE}")
    set(R_FILE "${CMAKE_CURRENT_SOURCE_DIR}/${R_FILE}")
  endif()
  if(DEFINED R_ID)
    set(_key "id:${R_ID}")
  else()
    set(_key "name:${R_NAME}")
  endif()
  if(R_FORMAT STREQUAL "texts")
    set(_key "-")
    set(R_TYPE String)
  endif()
  # One line of the bundler's list: format, type, key, file.
  set_property(GLOBAL APPEND PROPERTY GATEHOUSE_RESOURCE_LINES "${R_FORMAT}\t${R_TYPE}\t${_key}\t${R_FILE}")
  set_property(GLOBAL APPEND PROPERTY GATEHOUSE_RESOURCE_FILES "${R_FILE}")
  if(R_DEPENDS)
    set_property(GLOBAL APPEND PROPERTY GATEHOUSE_RESOURCE_DEPENDS ${R_DEPENDS})
  endif()
endfunction()

# Links `program` as it is and produces ${CMAKE_BINARY_DIR}/bin/<output> with every recorded resource
# appended; the custom target <output> builds it.
function(gatehouse_bundle_executable program output)
  get_property(_lines GLOBAL PROPERTY GATEHOUSE_RESOURCE_LINES)
  get_property(_files GLOBAL PROPERTY GATEHOUSE_RESOURCE_FILES)
  get_property(_deps GLOBAL PROPERTY GATEHOUSE_RESOURCE_DEPENDS)
  list(JOIN _lines "\n" _list)
  set(_listfile ${CMAKE_CURRENT_BINARY_DIR}/${output}.resources)
  file(GENERATE OUTPUT ${_listfile} CONTENT "${_list}\n")
  set(_out ${CMAKE_BINARY_DIR}/bin/${output}${CMAKE_EXECUTABLE_SUFFIX})
  add_custom_command(
    OUTPUT ${_out}
    COMMAND bundler --program $<TARGET_FILE:${program}> --list ${_listfile} --out ${_out}
    DEPENDS bundler ${program} ${_listfile} ${_files} ${_deps}
    COMMENT "Appending the resources to ${output}"
    VERBATIM)
  add_custom_target(${output} ALL DEPENDS ${_out})
endfunction()

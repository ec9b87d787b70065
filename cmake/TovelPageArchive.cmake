# The one way a page gets into a deliverable.
#
# tovel_add_page_archive(<target>
#   WEB_DIR   <dir>              # the page's files; the archive's root
#   NAMESPACE <ns>               # e.g. TovelDelayWebAssets
#   ARCHIVE   <name.zip>         # recorded file name; the resource is named after it
#   [SHARED_CSS]                 # also pack the family's base style sheet as shared/reverb.css
#   [BRIDGE_CLIENT]              # also pack the shell's page side of the bridge, tovel-bridge-client.js
#   [NPM <path>[=<entry>]...])   # files from node_modules, stored under their file name or <entry>
#
# Makes <target>, a static library of JUCE's binary data with the header <ns>.h, whose
# <ns>::getNamedResource and getNamedResourceOriginalFilename are JUCE's own. The archive
# holds the page folder, the page compatibility layer and the named npm files; it is built
# again when any of them changes.

add_executable(tovel_pack_page_archive "${CMAKE_CURRENT_LIST_DIR}/tovel_pack_page_archive.cpp")
target_link_libraries(tovel_pack_page_archive PRIVATE tovel_juce_base)
tovel_warnings(tovel_pack_page_archive)

function(tovel_add_page_archive target)
  cmake_parse_arguments(A "SHARED_CSS;BRIDGE_CLIENT" "WEB_DIR;NAMESPACE;ARCHIVE" "NPM" ${ARGN})
  foreach(req WEB_DIR NAMESPACE ARCHIVE)
    if(NOT A_${req})
      message(FATAL_ERROR "tovel_add_page_archive(${target}): ${req} is required")
    endif()
  endforeach()
  get_filename_component(_web "${A_WEB_DIR}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${_web}")
    message(FATAL_ERROR "tovel_add_page_archive(${target}): no page folder ${_web}")
  endif()

  # entry<TAB>file lines; the packer sorts them.
  set(_lines "")
  set(_entries "")
  set(_inputs "")
  macro(_tovel_archive_add entry file)
    if("${entry}" IN_LIST _entries)
      message(FATAL_ERROR "tovel_add_page_archive(${target}): ${entry} comes twice (a page carries no copy of the layer or an npm file)")
    endif()
    list(APPEND _entries "${entry}")
    list(APPEND _inputs "${file}")
    string(APPEND _lines "${entry}\t${file}\n")
  endmacro()

  file(GLOB_RECURSE _files LIST_DIRECTORIES false CONFIGURE_DEPENDS RELATIVE "${_web}" "${_web}/*")
  list(SORT _files)
  foreach(_f IN LISTS _files)
    # Editor and system droppings (".index.html.swp", ".DS_Store") stay out.
    if(NOT "/${_f}" MATCHES "/\\.")
      _tovel_archive_add("${_f}" "${_web}/${_f}")
    endif()
  endforeach()

  set(_layer_deps "")
  if(TARGET tovel_page_layer)
    get_property(_layer GLOBAL PROPERTY TOVEL_PAGE_LAYER_DIR)
    foreach(_f tovel-compat.js tovel-compat.css tovel-dialog-base.css)
      _tovel_archive_add("${_f}" "${_layer}/${_f}")
    endforeach()
    if(A_SHARED_CSS)
      _tovel_archive_add("shared/reverb.css" "${_layer}/shared/reverb.css")
    endif()
    set(_layer_deps tovel_page_layer)
  endif()

  if(A_BRIDGE_CLIENT)
    _tovel_archive_add("tovel-bridge-client.js" "${CMAKE_SOURCE_DIR}/shell/web/tovel-bridge-client.js")
  endif()

  foreach(_n IN LISTS A_NPM)
    string(FIND "${_n}" "=" _eq)
    if(_eq LESS 0)
      set(_path "${_n}")
      get_filename_component(_entry "${_n}" NAME)
    else()
      string(SUBSTRING "${_n}" 0 ${_eq} _path)
      math(EXPR _eq "${_eq} + 1")
      string(SUBSTRING "${_n}" ${_eq} -1 _entry)
    endif()
    set(_file "${CMAKE_SOURCE_DIR}/node_modules/${_path}")
    if(NOT EXISTS "${_file}")
      message(FATAL_ERROR "tovel_add_page_archive(${target}): ${_file} is missing; run ./scripts/install-deps")
    endif()
    _tovel_archive_add("${_entry}" "${_file}")
  endforeach()

  set(_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_archive")
  set(_zip "${_dir}/${A_ARCHIVE}")
  set(_list "${_dir}/entries.txt")
  file(MAKE_DIRECTORY "${_dir}")
  file(CONFIGURE OUTPUT "${_list}" CONTENT "${_lines}" @ONLY)

  # JUCE's tool wants the file at configure time: a first configure leaves an empty one
  # dated 1970, older than every input, so the first build packs it.
  if(NOT EXISTS "${_zip}")
    file(TOUCH "${_zip}")
    execute_process(COMMAND touch -d @0 "${_zip}")
  endif()

  add_custom_command(OUTPUT "${_zip}"
    COMMAND tovel_pack_page_archive "${_zip}" "${_list}"
    DEPENDS tovel_pack_page_archive "${_list}" ${_inputs}
    COMMENT "Packing ${A_ARCHIVE}"
    VERBATIM)

  juce_add_binary_data(${target} NAMESPACE ${A_NAMESPACE} HEADER_NAME "${A_NAMESPACE}.h" SOURCES "${_zip}")
  # JUCE's tool depends on its list of inputs only; the archive's bytes count too.
  add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_${target}/JuceLibraryCode/BinaryData1.cpp"
    APPEND DEPENDS "${_zip}")
  if(_layer_deps)
    add_dependencies(${target} ${_layer_deps})
  endif()
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON TOVEL_PAGE_ARCHIVE "${_zip}")
endfunction()

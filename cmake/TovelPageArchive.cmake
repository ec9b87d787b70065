# The one way a page gets into a deliverable.
#
# tovel_add_page_archive(<target>
#   WEB_DIR   <dir>              # the page's files; the archive's root (its README.md stays out)
#   NAMESPACE <ns>               # e.g. TovelDelayWebAssets
#   ARCHIVE   <name.zip>         # recorded file name; the resource is named after it
#   [SHARED_CSS]                 # also pack the family's base style sheet as shared/reverb.css
#   [BRIDGE_CLIENT]              # also pack the shell's page side of the bridge, tovel-bridge-client.js
#                                # (built into the page layer from shell/web/src)
#   [NPM <path>[=<entry>]...]    # files from node_modules, stored under their file name or <entry>
#   [SCRIPT <entry>=<module>]    # the page script, bundled by esbuild from the page's ES modules
#                                # (<module> and its imports; WEB_DIR/src/ itself is never packed)
#   [SCRIPT_MODULE]              # the script is one ES module (default: a classic script)
#   [SCRIPT_HASHED]              # its file name carries its content hash; pages naming it follow
#   [SCRIPT_EXTERNAL <pattern>...]) # imports left to the browser (files packed beside the script)
#
# With SCRIPT, the target's property TOVEL_PAGE_SCRIPT names the bundled script as built (for
# tests that serve the page's files without the archive, or compare against it).
#
# The bundle targets the engine the page's compatibility layer names (the `data-target` of
# its tovel-compat.js tag, else the layer's own default).
#
# Makes <target>, a static library of JUCE's binary data with the header <ns>.h, whose
# <ns>::getNamedResource and getNamedResourceOriginalFilename are JUCE's own. The archive
# holds the page folder (without its README.md), the page compatibility layer and the named
# npm files; it is built again when any of them changes.
# Its property TOVEL_PAGE_ARCHIVE names the archive; with SCRIPT, TOVEL_PAGE_SCRIPT names the
# bundled script (under its plain name).

add_executable(tovel_pack_page_archive "${CMAKE_CURRENT_LIST_DIR}/tovel_pack_page_archive.cpp")
target_link_libraries(tovel_pack_page_archive PRIVATE tovel_juce_base)
tovel_warnings(tovel_pack_page_archive)

find_program(TOVEL_ESBUILD esbuild)

# Used by tovel_add_page_archive: the bundling command, which also writes the entry list.
macro(_tovel_page_script)
  if(NOT TOVEL_ESBUILD)
    message(FATAL_ERROR "tovel_add_page_archive(${target}): esbuild is missing; run ./scripts/install-deps")
  endif()
  string(FIND "${A_SCRIPT}" "=" _eq)
  if(_eq LESS 1)
    message(FATAL_ERROR "tovel_add_page_archive(${target}): SCRIPT wants <entry>=<module>")
  endif()
  string(SUBSTRING "${A_SCRIPT}" 0 ${_eq} _script_entry)
  math(EXPR _eq "${_eq} + 1")
  string(SUBSTRING "${A_SCRIPT}" ${_eq} -1 _script_module)
  set(_script_module "${_web}/${_script_module}")
  if("${_script_entry}" IN_LIST _entries)
    message(FATAL_ERROR "tovel_add_page_archive(${target}): ${_script_entry} comes twice")
  endif()

  # The engine: what the layer is told in the page that names the script, else its default.
  set(_engine safari11)
  set(_pages "")
  foreach(_f IN LISTS _files)
    if("${_f}" MATCHES "\\.html$" AND NOT "${_f}" MATCHES "^src/")
      file(READ "${_web}/${_f}" _html)
      string(FIND "${_html}" "\"${_script_entry}\"" _names)
      if(_names GREATER_EQUAL 0)
        list(APPEND _pages "${_f}=${_web}/${_f}")
        if(_html MATCHES "<script src=\"tovel-compat\\.js\" data-target=\"([a-z0-9.]+)\"")
          set(_engine "${CMAKE_MATCH_1}")
        endif()
      endif()
    endif()
  endforeach()
  if(NOT _pages)
    message(FATAL_ERROR "tovel_add_page_archive(${target}): no page names ${_script_entry}")
  endif()

  file(GLOB_RECURSE _modules LIST_DIRECTORIES false CONFIGURE_DEPENDS
    "${_web}/src/*.js" "${CMAKE_SOURCE_DIR}/shell/web/modules/*.js")
  set(_format iife)
  if(A_SCRIPT_MODULE)
    set(_format esm)
  endif()
  file(CONFIGURE OUTPUT "${_dir}/entries.in" CONTENT "${_lines}" @ONLY)
  # The bundle is an output too: a script that changes under the same name repacks the archive.
  list(APPEND _inputs "${_dir}/script/bundle.js")
  add_custom_command(OUTPUT "${_list}" "${_dir}/script/bundle.js"
    COMMAND "${CMAKE_COMMAND}" "-DESBUILD=${TOVEL_ESBUILD}" "-DROOT=${CMAKE_SOURCE_DIR}" "-DMODULE=${_script_module}"
            "-DNAME=${_script_entry}" "-DFORMAT=${_format}" "-DTARGET=${_engine}"
            "-DHASHED=${A_SCRIPT_HASHED}" "-DEXTERNAL=${A_SCRIPT_EXTERNAL}" "-DPAGES=${_pages}"
            "-DSTATIC_LIST=${_dir}/entries.in" "-DOUT_DIR=${_dir}/script" "-DLIST=${_list}"
            -P "${CMAKE_SOURCE_DIR}/cmake/TovelPageBundle.cmake"
    DEPENDS "${CMAKE_SOURCE_DIR}/cmake/TovelPageBundle.cmake" "${_dir}/entries.in" ${_modules}
    COMMENT "Bundling ${_script_entry} of ${A_ARCHIVE}"
    VERBATIM)
endmacro()

function(tovel_add_page_archive target)
  cmake_parse_arguments(A "SHARED_CSS;BRIDGE_CLIENT;SCRIPT_MODULE;SCRIPT_HASHED" "WEB_DIR;NAMESPACE;ARCHIVE;SCRIPT"
    "NPM;SCRIPT_EXTERNAL" ${ARGN})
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
    # Editor and system droppings (".index.html.swp", ".DS_Store") stay out, and so do the
    # modules a bundled script is made of and a folder's notes for its developers (README.md).
    if(A_SCRIPT AND "${_f}" MATCHES "^src/")
      continue()
    endif()
    if("/${_f}" MATCHES "/README\\.md$")
      continue()
    endif()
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
    # Built into the page layer (from shell/web/src and shell/web/modules).
    if(NOT TARGET tovel_page_layer)
      message(FATAL_ERROR "tovel_add_page_archive(${target}): BRIDGE_CLIENT needs the page layer (shell/web)")
    endif()
    _tovel_archive_add("tovel-bridge-client.js" "${_layer}/tovel-bridge-client.js")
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
  if(A_SCRIPT)
    _tovel_page_script()
  else()
    # A bundling step's input left from an earlier configuration would, when the page goes
    # back to bundling, be older than this list and leave the list (and the archive) stale.
    file(REMOVE "${_dir}/entries.in")
    file(CONFIGURE OUTPUT "${_list}" CONTENT "${_lines}" @ONLY)
  endif()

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
  if(A_SCRIPT)
    # Tests that serve the page as plain files take the script from here.
    set_target_properties(${target} PROPERTIES TOVEL_PAGE_SCRIPT "${_dir}/script/bundle.js")
  endif()
endfunction()

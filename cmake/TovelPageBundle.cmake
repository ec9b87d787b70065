# cmake -DESBUILD=<esbuild> -DROOT=<source root> -DMODULE=<entry module> -DNAME=<archive entry of the script>
#       -DFORMAT=iife|esm -DTARGET=<engine> [-DHASHED=ON] [-DEXTERNAL=<pattern;...>]
#       [-DPAGES=<entry=file;...>] -DSTATIC_LIST=<entries.in> -DOUT_DIR=<dir> -DLIST=<entries.txt>
#       -P TovelPageBundle.cmake
#
# Bundles a page's ES modules into the one script its archive carries and writes the
# archive's entry list: the page folder's own entries from STATIC_LIST, then the script.
# With HASHED the script's file name carries the first 8 hex digits of its SHA-256, and
# every page in PAGES that names the script is packed with the hashed name instead.

foreach(_var ESBUILD ROOT MODULE NAME FORMAT TARGET STATIC_LIST OUT_DIR LIST)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "TovelPageBundle.cmake: ${_var} is not set")
  endif()
endforeach()

# Unchanged text leaves a file's date alone, so the archive is not packed again.
function(_write_if_changed file text)
  file(WRITE "${file}.tmp" "${text}")
  file(COPY_FILE "${file}.tmp" "${file}" ONLY_IF_DIFFERENT)
  file(REMOVE "${file}.tmp")
endfunction()

set(_externals "")
foreach(_e IN LISTS EXTERNAL)
  list(APPEND _externals "--external:${_e}")
endforeach()

# A page that loads its script as a module can load modules later too, whatever else its
# engine lacks: the script's own import() calls (of files packed beside it) stay.
if(FORMAT STREQUAL "esm")
  list(APPEND _externals "--supported:dynamic-import=true")
else()
  # Modules are strict code; the one closure they become must stay strict, or an assignment
  # the module would refuse passes silently in the page.
  # (\; keeps the statement's semicolon out of the list's separators.)
  list(APPEND _externals "--banner:js=\"use strict\"\;")
endif()

file(MAKE_DIRECTORY "${OUT_DIR}/files")
set(_bundle "${OUT_DIR}/bundle.js")
# Readable output (no minifying): a fault report's line and the page's texts stay as written.
execute_process(
  COMMAND "${ESBUILD}" "${MODULE}" --bundle "--format=${FORMAT}" "--target=${TARGET}"
          --charset=utf8 --legal-comments=inline --log-level=warning ${_externals}
          "--outfile=${_bundle}"
  # From the source root, the bundle's comments name each module by its path in the tree.
  WORKING_DIRECTORY "${ROOT}"
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "esbuild could not bundle ${MODULE}")
endif()

set(_name "${NAME}")
if(HASHED)
  file(SHA256 "${_bundle}" _sum)
  string(SUBSTRING "${_sum}" 0 8 _sum)
  string(REGEX REPLACE "\\.js$" "-${_sum}.js" _name "${NAME}")
endif()
string(MAKE_C_IDENTIFIER "${_name}" _flat)
set(_script "${OUT_DIR}/files/${_flat}")
file(COPY_FILE "${_bundle}" "${_script}" ONLY_IF_DIFFERENT)

file(READ "${STATIC_LIST}" _lines)
if(HASHED)
  foreach(_page IN LISTS PAGES)
    string(FIND "${_page}" "=" _eq)
    string(SUBSTRING "${_page}" 0 ${_eq} _entry)
    math(EXPR _eq "${_eq} + 1")
    string(SUBSTRING "${_page}" ${_eq} -1 _file)
    file(READ "${_file}" _html)
    string(FIND "${_html}" "\"${NAME}\"" _at)
    if(_at LESS 0)
      message(FATAL_ERROR "${_file} does not name ${NAME}")
    endif()
    string(REPLACE "\"${NAME}\"" "\"${_name}\"" _html "${_html}")
    string(MAKE_C_IDENTIFIER "${_entry}" _copy)
    _write_if_changed("${OUT_DIR}/files/${_copy}" "${_html}")
    string(REPLACE "${_entry}\t${_file}\n" "${_entry}\t${OUT_DIR}/files/${_copy}\n" _lines "${_lines}")
  endforeach()
endif()
string(APPEND _lines "${_name}\t${_script}\n")
_write_if_changed("${LIST}" "${_lines}")

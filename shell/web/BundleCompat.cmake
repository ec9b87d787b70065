# cmake -DLAYER=<tovel-compat.js> -DDIALOG=<dialog-polyfill.js> -DRESIZE=<ResizeObserver.js>
#       -DOUT=<file> -P BundleCompat.cmake
#
# Writes the finished tovel-compat.js: each polyfill's UMD file, unchanged, inside a
# function that runs it against a private `module` object, so it defines no global of
# its own and runs only when the layer finds the facility missing. The layer reads the
# functions from `tovelCompatLibraries`.

foreach(_var LAYER DIALOG RESIZE OUT)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "BundleCompat.cmake: ${_var} is not set")
  endif()
endforeach()

function(_package_note file out)
  get_filename_component(_dir "${file}" DIRECTORY)
  get_filename_component(_dir "${_dir}" DIRECTORY)
  file(READ "${_dir}/package.json" _json)
  string(JSON _name GET "${_json}" name)
  string(JSON _version GET "${_json}" version)
  string(JSON _licence GET "${_json}" license)
  file(READ "${_dir}/LICENSE" _text)
  # Kept inside a block comment.
  string(REPLACE "*/" "* /" _text "${_text}")
  set(${out} "${_name} ${_version} (${_licence} licence):\n${_text}" PARENT_SCOPE)
endfunction()

function(_wrapped name file out)
  file(READ "${file}" _code)
  set(${out} "  ${name}: function () {\n    var module = { exports: {} };\n    (function (module, exports, define) {\n${_code}\n    }).call(window, module, module.exports, undefined);\n    return module.exports;\n  }" PARENT_SCOPE)
endfunction()

_package_note("${DIALOG}" _dialog_note)
_package_note("${RESIZE}" _resize_note)
_wrapped(dialogPolyfill "${DIALOG}" _dialog_code)
_wrapped(ResizeObserver "${RESIZE}" _resize_code)
file(READ "${LAYER}" _layer)

file(WRITE "${OUT}.tmp"
"/*
 * tovel-compat.js, built from shell/web/tovel-compat.js with these libraries bundled unchanged.
 *
 * ${_dialog_note}
 * ${_resize_note}*/
(function () {
var tovelCompatLibraries = {
${_dialog_code},
${_resize_code}
};
${_layer}
})();
")
file(RENAME "${OUT}.tmp" "${OUT}")

# Writes a C++ source holding the files of the web folder as byte arrays.
# -DROOT=<web folder> -DFILES=<a|b|...> (relative paths) -DOUT=<source to write>
string(REPLACE "|" ";" _files "${FILES}")
set(_arrays "")
set(_table "")
set(_i 0)
foreach(f ${_files})
  file(READ "${ROOT}/${f}" _hex HEX)
  string(LENGTH "${_hex}" _hexlen)
  math(EXPR _size "${_hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  # One trailing zero keeps an empty file's array legal; it is not counted in the size.
  string(APPEND _arrays "static const unsigned char kAsset${_i}[] = {${_bytes}0x00};\n")
  string(APPEND _table "    {\"${f}\", {kAsset${_i}, ${_size}}},\n")
  math(EXPR _i "${_i} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from the relay's web folder at build time.\n#include \"web_assets.h\"\n\nnamespace relay {\nnamespace {\n${_arrays}\nconst webAsset kAssets[] = {\n${_table}};\n} // namespace\n\nstd::span<const webAsset> webAssets() { return kAssets; }\n\n} // namespace relay\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")

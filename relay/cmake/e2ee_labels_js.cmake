# Writes the page's copy of the two key-derivation labels from the one C++ header.
# -DHEADER=<tovel_e2ee_labels.h> -DOUT=<e2ee-labels.js>
file(READ "${HEADER}" _h)
string(REGEX MATCH "kMediaLabel\\[\\] = \"([^\"]*)\"" _m "${_h}")
set(_media "${CMAKE_MATCH_1}")
string(REGEX MATCH "kAuthLabel\\[\\] = \"([^\"]*)\"" _m "${_h}")
set(_auth "${CMAKE_MATCH_1}")
if(_media STREQUAL "" OR _auth STREQUAL "")
  message(FATAL_ERROR "labels not found in ${HEADER}")
endif()
file(WRITE "${OUT}.tmp" "// Generated from common/tovel_e2ee_labels.h at build time.\nexport const MEDIA_LABEL = \"${_media}\";\nexport const AUTH_LABEL = \"${_auth}\";\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")

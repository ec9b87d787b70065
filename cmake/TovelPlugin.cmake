# The one way a Tovel plug-in is built: VST3, LV2 and Standalone from one target.
#
# tovel_add_plugin(<target>
#   PRODUCT_NAME "Tovel EQ"      # host-visible name
#   PLUGIN_CODE  Tveq            # four characters, unique in the family
#   SLUG         eq              # LV2 URI tail and bundle folder
#   SOURCES ...                  # processor, editor (the DSP lives in a library)
#   [LIBS ...]                   # DSP libraries (linking tovel_juce_headers PRIVATE)
#   [MODULES ...]                # JUCE modules beyond juce_audio_utils and juce_dsp
#   [IS_SYNTH] [NEEDS_MIDI_INPUT] [NEEDS_MIDI_OUTPUT] [NEEDS_WEB_BROWSER]
#   [VST3_CATEGORIES ...])
#
# Targets made: <target> (shared code), <target>_VST3, <target>_LV2, <target>_Standalone.
# Artefacts: ${CMAKE_CURRENT_BINARY_DIR}/<target>_artefacts/<config>/{VST3,LV2,Standalone}.
set(TOVEL_LV2_URI_BASE "https://tovel.example/lv2" CACHE INTERNAL "")
set(TOVEL_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")

function(tovel_add_plugin target)
  cmake_parse_arguments(P "IS_SYNTH;NEEDS_MIDI_INPUT;NEEDS_MIDI_OUTPUT;NEEDS_WEB_BROWSER"
    "PRODUCT_NAME;PLUGIN_CODE;SLUG" "SOURCES;LIBS;MODULES;VST3_CATEGORIES" ${ARGN})
  foreach(req PRODUCT_NAME PLUGIN_CODE SLUG SOURCES)
    if(NOT P_${req})
      message(FATAL_ERROR "tovel_add_plugin(${target}): ${req} is required")
    endif()
  endforeach()
  set(_b FALSE)
  if(P_NEEDS_WEB_BROWSER)
    set(_b TRUE)
  endif()
  set(_synth FALSE)
  if(P_IS_SYNTH)
    set(_synth TRUE)
  endif()
  set(_midi_in FALSE)
  if(P_NEEDS_MIDI_INPUT)
    set(_midi_in TRUE)
  endif()
  set(_midi_out FALSE)
  if(P_NEEDS_MIDI_OUTPUT)
    set(_midi_out TRUE)
  endif()
  if(NOT P_VST3_CATEGORIES)
    set(P_VST3_CATEGORIES Fx)
  endif()
  set(_uri "${TOVEL_LV2_URI_BASE}/${P_SLUG}")

  juce_add_plugin(${target}
    COMPANY_NAME "Tovel"
    COMPANY_WEBSITE "https://tovel.example"
    BUNDLE_ID "example.tovel.${P_SLUG}"
    PLUGIN_MANUFACTURER_CODE Tovl
    PLUGIN_CODE ${P_PLUGIN_CODE}
    PRODUCT_NAME "${P_PRODUCT_NAME}"
    FORMATS VST3 LV2 Standalone
    LV2URI "${_uri}"
    VST3_CATEGORIES ${P_VST3_CATEGORIES}
    IS_SYNTH ${_synth}
    NEEDS_MIDI_INPUT ${_midi_in}
    NEEDS_MIDI_OUTPUT ${_midi_out}
    NEEDS_WEB_BROWSER ${_b}
    NEEDS_CURL FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)

  target_sources(${target} PRIVATE ${P_SOURCES})
  # Debian's JUCE ignores LV2URI (its header defines the name first): define it ourselves.
  target_compile_definitions(${target} PUBLIC JucePlugin_LV2URI="${_uri}")
  # The modules come compiled from the one library every plug-in shares; listed after the
  # plug-in's own libraries so that the link finds the module objects they call.
  target_link_libraries(${target}
    PRIVATE ${P_LIBS} tovel_juce_plugin_modules
    PUBLIC juce::juce_recommended_config_flags)
  # A module beyond the shared ones is compiled here from its own sources only: linking its
  # target would bring the modules it depends on, already in the shared library, once more.
  foreach(_m IN LISTS P_MODULES)
    string(REGEX REPLACE "^juce::" "" _name "${_m}")
    get_target_property(_src juce::${_name} INTERFACE_SOURCES)
    get_target_property(_deps juce::${_name} INTERFACE_LINK_LIBRARIES)
    if(NOT _deps)
      set(_deps "")
    endif()
    list(FILTER _deps EXCLUDE REGEX "^(juce::)?juce_")
    target_sources(${target} PRIVATE ${_src})
    target_compile_definitions(${target} PUBLIC JUCE_MODULE_AVAILABLE_${_name}=1)
    if(_deps)
      target_link_libraries(${target} PRIVATE ${_deps})
    endif()
  endforeach()
  target_link_libraries(${target} PRIVATE tovel_juce_plugin_dsp_plain)
  tovel_warnings(${target})
  set_property(TARGET ${target} PROPERTY TOVEL_LV2_URI "${_uri}")
  # Libraries of ours linked here take the plug-in modules instead of tovel_juce_base's.
  set_target_properties(${target} ${target}_VST3 ${target}_LV2 ${target}_Standalone
    PROPERTIES TOVEL_PLUGIN_BINARY TRUE)

  # LV2: our entry points in front of JUCE's, which are compiled under other names, so that
  # a port the host leaves unconnected reads silence instead of a null buffer.
  target_sources(${target}_LV2 PRIVATE "${TOVEL_CMAKE_DIR}/tovel_lv2_ports.cpp")
  set_source_files_properties("${TOVEL_CMAKE_DIR}/tovel_lv2_ports.cpp" TARGET_DIRECTORY ${target}_LV2
    PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra")
  set_source_files_properties("${TOVEL_JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp"
    TARGET_DIRECTORY ${target}_LV2
    PROPERTIES COMPILE_DEFINITIONS "lv2_descriptor=tovel_juce_lv2_descriptor;lv2ui_descriptor=tovel_juce_lv2ui_descriptor")
  # Every editor shows its page through the view program (the module library has the web view on).
  foreach(_format VST3 LV2 Standalone)
    tovel_copy_webview_host(${target}_${_format})
  endforeach()
endfunction()

# The editor's web view program goes beside the binary that shows the editor (inside the
# VST3 and LV2 bundles, next to the Standalone), where ChildWebView looks for it: after each
# link of the target, and by <target>_WebViewHost whenever the program alone was rebuilt.
function(tovel_copy_webview_host target)
  set(_copy "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:tovel_webview_host>" "$<TARGET_FILE_DIR:${target}>/")
  add_dependencies(${target} tovel_webview_host)
  add_custom_command(TARGET ${target} POST_BUILD COMMAND ${_copy} VERBATIM)
  add_custom_target(${target}_WebViewHost ALL COMMAND ${_copy} VERBATIM)
  add_dependencies(${target}_WebViewHost ${target})
endfunction()

# Where a built plug-in lands, for tests: tovel_plugin_artefact(<out> <target> VST3|LV2|Standalone)
function(tovel_plugin_artefact out target format)
  get_target_property(_name ${target} JUCE_PRODUCT_NAME)
  if(format STREQUAL "VST3")
    set(${out} "$<TARGET_FILE_DIR:${target}_VST3>/../../../${_name}.vst3" PARENT_SCOPE)
  elseif(format STREQUAL "LV2")
    set(${out} "$<TARGET_FILE_DIR:${target}_LV2>" PARENT_SCOPE)
  else()
    set(${out} "$<TARGET_FILE:${target}_Standalone>" PARENT_SCOPE)
  endif()
endfunction()

# The JUCE modules that non-plug-in code (the Listen libraries, DSP tests, test
# programs) shares, compiled once into one static library instead of once per target.
# Plug-in targets made by juce_add_plugin compile their own modules and must not link this.

get_target_property(_juce_core_inc juce::juce_core INTERFACE_INCLUDE_DIRECTORIES)
list(GET _juce_core_inc 0 TOVEL_JUCE_MODULES_DIR)
set(TOVEL_JUCE_MODULES_DIR "${TOVEL_JUCE_MODULES_DIR}" CACHE INTERNAL "")

set(TOVEL_JUCE_COMMON_DEFINITIONS
  JUCE_USE_CURL=0
  JUCE_WEB_BROWSER=0
  JUCE_USE_FLAC=0
  JUCE_USE_OGGVORBIS=0
  JUCE_VST3_CAN_REPLACE_VST2=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_MODAL_LOOPS_PERMITTED=0
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)

add_library(tovel_juce_base STATIC "${CMAKE_CURRENT_LIST_DIR}/tovel_juce_base.cpp")
target_link_libraries(tovel_juce_base
  PRIVATE juce::juce_core juce::juce_events juce::juce_audio_basics juce::juce_dsp
  PUBLIC juce::juce_recommended_config_flags Threads::Threads ${CMAKE_DL_LIBS})
target_compile_definitions(tovel_juce_base PUBLIC ${TOVEL_JUCE_COMMON_DEFINITIONS})
# Hand the modules' include paths and definitions to whoever links the library,
# without handing on their sources.
target_include_directories(tovel_juce_base SYSTEM INTERFACE $<TARGET_PROPERTY:tovel_juce_base,INCLUDE_DIRECTORIES>)
target_compile_definitions(tovel_juce_base INTERFACE $<TARGET_PROPERTY:tovel_juce_base,COMPILE_DEFINITIONS>)

# JUCE headers and definitions only, no module sources: for DSP libraries that both a
# plug-in target (which compiles its own modules) and a test (which links tovel_juce_base)
# link. Link it PRIVATE so its definitions never reach a plug-in target.
add_library(tovel_juce_headers INTERFACE)
target_include_directories(tovel_juce_headers SYSTEM INTERFACE $<TARGET_PROPERTY:tovel_juce_base,INCLUDE_DIRECTORIES>)
target_compile_definitions(tovel_juce_headers INTERFACE $<TARGET_PROPERTY:tovel_juce_base,COMPILE_DEFINITIONS>)

# The modules a plug-in test host needs (hosting VST3 and LV2), compiled once. A test that
# links this must not link tovel_juce_base as well: this one carries juce_core already.
add_library(tovel_juce_host STATIC "${CMAKE_CURRENT_LIST_DIR}/tovel_juce_base.cpp")
target_link_libraries(tovel_juce_host
  PRIVATE juce::juce_core juce::juce_events juce::juce_audio_basics juce::juce_audio_formats
          juce::juce_audio_processors juce::juce_gui_basics juce::juce_dsp
  PUBLIC juce::juce_recommended_config_flags Threads::Threads ${CMAKE_DL_LIBS})
target_compile_definitions(tovel_juce_host PUBLIC ${TOVEL_JUCE_COMMON_DEFINITIONS}
  JUCE_PLUGINHOST_VST3=1 JUCE_PLUGINHOST_LV2=1 JUCE_PLUGINHOST_AU=0 JUCE_PLUGINHOST_LADSPA=0)
target_include_directories(tovel_juce_host SYSTEM INTERFACE $<TARGET_PROPERTY:tovel_juce_host,INCLUDE_DIRECTORIES>)
target_compile_definitions(tovel_juce_host INTERFACE $<TARGET_PROPERTY:tovel_juce_host,COMPILE_DEFINITIONS>)
pkg_check_modules(TOVEL_X11 REQUIRED IMPORTED_TARGET x11 xext xinerama xrandr xcursor freetype2 fontconfig)
target_link_libraries(tovel_juce_host PUBLIC PkgConfig::TOVEL_X11 juce::pkgconfig_JUCE_IMG_LINUX_DEPS)

# Headers and definitions of tovel_juce_host without its sources: for a plug-in's
# processor library, linked PRIVATE, so that the plug-in target (own modules) and a test
# (linking tovel_juce_host) can both use it.
add_library(tovel_juce_host_headers INTERFACE)
target_include_directories(tovel_juce_host_headers SYSTEM INTERFACE $<TARGET_PROPERTY:tovel_juce_host,INCLUDE_DIRECTORIES>)
target_compile_definitions(tovel_juce_host_headers INTERFACE $<TARGET_PROPERTY:tovel_juce_host,COMPILE_DEFINITIONS>)

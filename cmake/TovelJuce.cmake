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

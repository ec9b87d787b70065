# The JUCE modules that non-plug-in code (the Listen libraries, DSP tests, test
# programs) shares, compiled once into one static library instead of once per target.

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

add_library(tovel_juce_base_modules STATIC "${CMAKE_CURRENT_LIST_DIR}/tovel_juce_base.cpp")
target_link_libraries(tovel_juce_base_modules
  PRIVATE juce::juce_core juce::juce_events juce::juce_audio_basics juce::juce_dsp
  PUBLIC juce::juce_recommended_config_flags Threads::Threads ${CMAKE_DL_LIBS})
target_compile_definitions(tovel_juce_base_modules PRIVATE ${TOVEL_JUCE_COMMON_DEFINITIONS})

# What that code links. Inside a plug-in binary (a library of the plug-in's, linked into it)
# the plug-ins' own module library takes its place, with its definitions: the same modules
# compiled twice in one binary would mix two builds of one class.
add_library(tovel_juce_base INTERFACE)
set(_tovel_in_plugin "$<BOOL:$<TARGET_PROPERTY:TOVEL_PLUGIN_BINARY>>")
target_link_libraries(tovel_juce_base INTERFACE
  $<IF:${_tovel_in_plugin},tovel_juce_plugin_modules,tovel_juce_base_modules>)
# The modules' include paths and definitions, without their sources.
target_include_directories(tovel_juce_base SYSTEM INTERFACE
  $<$<NOT:${_tovel_in_plugin}>:$<TARGET_PROPERTY:tovel_juce_base_modules,INCLUDE_DIRECTORIES>>)
target_compile_definitions(tovel_juce_base INTERFACE
  $<$<NOT:${_tovel_in_plugin}>:$<TARGET_PROPERTY:tovel_juce_base_modules,COMPILE_DEFINITIONS>>)

# JUCE headers and definitions only, no module sources: for DSP libraries that both a
# plug-in target (which links the plug-in modules) and a test (which links tovel_juce_base)
# link. Link it PRIVATE so its definitions never reach a plug-in target.
add_library(tovel_juce_headers INTERFACE)
target_include_directories(tovel_juce_headers SYSTEM INTERFACE $<TARGET_PROPERTY:tovel_juce_base_modules,INCLUDE_DIRECTORIES>)
target_compile_definitions(tovel_juce_headers INTERFACE $<TARGET_PROPERTY:tovel_juce_base_modules,COMPILE_DEFINITIONS>)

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

# The JUCE modules of every plug-in, compiled once for all of them. A plug-in's JucePlugin_*
# definitions reach the client wrappers (still compiled per plug-in and format) and, among the
# module sources, only lines that read the same for every Tovel plug-in on Linux (the build
# flags for AU, AAX, ARA and IAA are 0; Standalone is built for all of them; the plug-in name
# is read only by the Windows and macOS accessibility code). The web view is on for every
# plug-in, since each one's editor is a page.
# JACK beside ALSA: Tovel Listen's output router, talkback capture and application play on
# JACK when a JACK server answers (JUCE loads libjack at run time; its clients are then
# named "JUCEJack", the plug-in name being unknown here).
set(TOVEL_JUCE_PLUGIN_DEFINITIONS
  JUCE_JACK=1
  JUCE_WEB_BROWSER=1
  JUCE_USE_CURL=0
  JUCE_USE_FLAC=0
  JUCE_USE_OGGVORBIS=0
  JUCE_VST3_CAN_REPLACE_VST2=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0)

add_library(tovel_juce_plugin_modules STATIC "${CMAKE_CURRENT_LIST_DIR}/tovel_juce_base.cpp")
target_link_libraries(tovel_juce_plugin_modules
  PRIVATE juce::juce_audio_utils
  PUBLIC juce::juce_recommended_config_flags juce::pkgconfig_JUCE_BROWSER_LINUX_DEPS
         juce::pkgconfig_JUCE_IMG_LINUX_DEPS Threads::Threads ${CMAKE_DL_LIBS})
target_compile_definitions(tovel_juce_plugin_modules
  PUBLIC ${TOVEL_JUCE_PLUGIN_DEFINITIONS}
  PRIVATE JucePlugin_Build_Standalone=1)
target_include_directories(tovel_juce_plugin_modules SYSTEM INTERFACE $<TARGET_PROPERTY:tovel_juce_plugin_modules,INCLUDE_DIRECTORIES>)
target_compile_definitions(tovel_juce_plugin_modules INTERFACE
  $<FILTER:$<TARGET_PROPERTY:tovel_juce_plugin_modules,COMPILE_DEFINITIONS>,EXCLUDE,^JucePlugin_>)
# Plug-ins are loaded beside other JUCE plug-ins: keep the framework's symbols inside each binary.
set_target_properties(tovel_juce_plugin_modules PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN TRUE)

# juce_dsp apart, built from the module's source directly: linking juce::juce_dsp would
# compile the modules it depends on once more. Its FFT is the framework's own; the plug-in
# that needs fast transforms (the EQ) runs FFTW through its own class.
add_library(tovel_juce_plugin_dsp_plain STATIC "${TOVEL_JUCE_MODULES_DIR}/juce_dsp/juce_dsp.cpp")
target_link_libraries(tovel_juce_plugin_dsp_plain PUBLIC tovel_juce_plugin_modules)
target_compile_definitions(tovel_juce_plugin_dsp_plain PUBLIC JUCE_MODULE_AVAILABLE_juce_dsp=1)
set_target_properties(tovel_juce_plugin_dsp_plain PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN TRUE)

# Our libraries that call compiled juce_dsp code (FFT, oversampling, filters) get it through
# the headers they link inside a plug-in binary, so the link always finds it after them;
# elsewhere the test's own module library carries juce_dsp.
target_link_libraries(tovel_juce_headers INTERFACE $<${_tovel_in_plugin}:tovel_juce_plugin_dsp_plain>)
target_link_libraries(tovel_juce_host_headers INTERFACE $<${_tovel_in_plugin}:tovel_juce_plugin_dsp_plain>)

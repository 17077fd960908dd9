# The plug-in: one shared-code static library (KeltroTuner) holding the
# processor, the editor and the framework modules, linked by the VST3 bundle,
# the standalone program and the tests alike.

juce_add_plugin(KeltroTuner
    PRODUCT_NAME "Keltro Tuner"
    COMPANY_NAME "Keltro Technologies"
    VERSION 3.5.2
    PLUGIN_MANUFACTURER_CODE Manu
    PLUGIN_CODE Xzyq
    FORMATS VST3 Standalone
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx
    COPY_PLUGIN_AFTER_BUILD FALSE)

file(GLOB KELTRO_PROCESSOR_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/processor/*.cpp")
file(GLOB KELTRO_EDITOR_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/editor/*.cpp")
target_sources(KeltroTuner PRIVATE ${KELTRO_PROCESSOR_SOURCES} ${KELTRO_EDITOR_SOURCES})
target_include_directories(KeltroTuner PUBLIC "${PROJECT_SOURCE_DIR}")

# The standalone program names itself "Keltro Tuner — App ver 3.5.2", which
# differs from the plug-in name, so it brings its own application class.
target_sources(KeltroTuner_Standalone PRIVATE "${PROJECT_SOURCE_DIR}/standalone/KeltroStandaloneApp.cpp")
target_compile_definitions(KeltroTuner_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)

# The VST3 plug-in restores host state through a mended copy of the
# framework's wrapper.
include(KeltroVst3Wrapper)

juce_add_binary_data(KeltroResources
    HEADER_NAME KeltroBinaryData.h
    NAMESPACE KeltroBinaryData
    SOURCES "${PROJECT_SOURCE_DIR}/resources/KELTRO_TECH_LOGO.png")
set_target_properties(KeltroResources PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The framework's configuration, for the plug-in and everything that links its
# code (keltro_link_plugin_code passes these on).
target_compile_definitions(KeltroTuner
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_JACK=1
        JUCE_ALSA=1
        JUCE_MODAL_LOOPS_PERMITTED=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1)

# The VST3 host test loads the bundle through the framework's VST3 hosting.
# Compiled in here, the test shares these framework objects instead of
# compiling the framework a second time; the plug-in never calls it.
if(KELTRO_BUILD_TESTS AND KELTRO_VST3_HOST_TESTS)
    target_compile_definitions(KeltroTuner PUBLIC JUCE_PLUGINHOST_VST3=1)
endif()

# clang links the sanitizers' runtime into programs only, so the bundle leaves
# its calls into the runtime to the (instrumented) host test that loads it; the
# framework's --no-undefined would refuse that.
if(KELTRO_SANITIZER STREQUAL "address")
    target_link_options(KeltroTuner_VST3 PRIVATE -Wl,-z,undefs)
endif()

# The modules the processor and the editor use. The deliverables add audio
# devices and files for the standalone program; the sanitizer builds, which
# build only test programs, leave them out.
set(KELTRO_JUCE_MODULES
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
    juce::juce_audio_basics
    juce::juce_audio_processors)
if(NOT KELTRO_SANITIZER)
    list(APPEND KELTRO_JUCE_MODULES
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_audio_utils)
endif()

# The modules are linked privately, so their sources compile once, here; test
# and benchmark programs take the headers and definitions from this target
# (keltro_link_plugin_code) instead of compiling the modules again. The
# sanitizer builds choose their own optimisation and debug-information levels.
target_link_libraries(KeltroTuner
    PUBLIC
        keltro_engine
    PRIVATE
        KeltroResources
        ${KELTRO_JUCE_MODULES}
        juce::juce_recommended_warning_flags)

# Texts from outside the program (a project's state, artist-profile files) are parsed by expat.
find_package(EXPAT REQUIRED)
target_link_libraries(KeltroTuner PRIVATE EXPAT::EXPAT)
if(NOT KELTRO_SANITIZER)
    target_link_libraries(KeltroTuner PRIVATE juce::juce_recommended_config_flags)
endif()

# Parsing the framework's headers takes most of the time of compiling each of
# our files, so they are parsed once, into a precompiled header. The module
# sources compile without it: each must come first in its translation unit.
target_precompile_headers(KeltroTuner PRIVATE <juce_audio_processors/juce_audio_processors.h>)
get_target_property(KELTRO_JUCE_MODULES_PATH juce::juce_core INTERFACE_JUCE_MODULE_PATH)
file(GLOB KELTRO_JUCE_MODULE_UNITS "${KELTRO_JUCE_MODULES_PATH}/*/*.cpp")
set_source_files_properties(${KELTRO_JUCE_MODULE_UNITS} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)

# The fuzzers feed untrusted bytes to the state and profile parsers; the drawing
# modules never run in them, so the fuzz build compiles those without its
# instrumentation, which would make them its slowest part by far.
if(KELTRO_SANITIZER STREQUAL "fuzz")
    file(GLOB KELTRO_JUCE_DRAWING_UNITS
        "${KELTRO_JUCE_MODULES_PATH}/juce_graphics/*.cpp"
        "${KELTRO_JUCE_MODULES_PATH}/juce_gui_basics/*.cpp"
        "${KELTRO_JUCE_MODULES_PATH}/juce_gui_extra/*.cpp")
    set_source_files_properties(${KELTRO_JUCE_DRAWING_UNITS} PROPERTIES COMPILE_OPTIONS -fno-sanitize=all)
endif()

# The AddressSanitizer tree optimises our code only: optimised, the framework's
# sources would take three times as long to compile, and the tests spend
# little of their time in them.
if(KELTRO_SANITIZER STREQUAL "address")
    set_source_files_properties(${KELTRO_JUCE_MODULE_UNITS} PROPERTIES COMPILE_OPTIONS -O0)
endif()

# Gives a test or benchmark program the plug-in's shared code with the
# framework's headers and definitions, without compiling the framework again.
function(keltro_link_plugin_code target)
    target_link_libraries(${target} PRIVATE KeltroTuner)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:KeltroTuner,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:KeltroTuner,COMPILE_DEFINITIONS>)
endfunction()

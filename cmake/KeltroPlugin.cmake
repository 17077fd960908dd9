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

juce_add_binary_data(KeltroResources
    HEADER_NAME KeltroBinaryData.h
    NAMESPACE KeltroBinaryData
    SOURCES "${PROJECT_SOURCE_DIR}/resources/KELTRO_TECH_LOGO.png")
set_target_properties(KeltroResources PROPERTIES POSITION_INDEPENDENT_CODE ON)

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

# The modules are linked privately, so their sources compile once, here; test
# and benchmark programs take the headers and definitions from this target
# (keltro_link_plugin_code) instead of compiling the modules again.
target_link_libraries(KeltroTuner
    PUBLIC
        keltro_engine
    PRIVATE
        KeltroResources
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_audio_basics
        juce::juce_audio_processors
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_audio_utils
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# Texts from outside the program (a project's state, artist-profile files) are parsed by expat.
find_package(EXPAT REQUIRED)
target_link_libraries(KeltroTuner PRIVATE EXPAT::EXPAT)

# The VST3 plug-in compiles a mended copy of the framework's VST3 wrapper.
#
# On restore the wrapper splits its private-data trailer (the host bypass) off
# the state a host hands it, and trusts the trailer's size word and nesting:
# a damaged or hostile project makes it read outside the state or recurse off
# the stack before our own state parser sees a byte. The copy made here hands
# that split to keltro::splitVst3StateTrailer (processor/Vst3StateTrailer.h),
# which checks every size against the data. Made at configure time from the
# installed framework, so a framework update is mended again or, where the
# text to mend has changed, stops the configure here rather than silently
# building the unmended wrapper.

get_target_property(keltro_juce_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(keltro_vst3_client_unit "${keltro_juce_modules}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
set(keltro_vst3_wrapper "${keltro_juce_modules}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
set(keltro_vst3_mended "${CMAKE_CURRENT_BINARY_DIR}/keltro_vst3_wrapper/KeltroVST3Wrapper.cpp")

# The framework's unit for the VST3 client is nothing but this include; when
# it holds more, the copy would leave that out.
file(READ "${keltro_vst3_client_unit}" keltro_vst3_client_text)
if(NOT keltro_vst3_client_text MATCHES "\\*/[ \t\r\n]*#include \"VST3/juce_VST3_Wrapper.cpp\"[ \t\r\n]*$")
    message(FATAL_ERROR "${keltro_vst3_client_unit} is no longer just the include of the VST3 wrapper; "
                        "review cmake/KeltroVst3Wrapper.cmake against it.")
endif()

# The restore's trailer split, from reading the size word to handing our
# processor its part.
set(keltro_vst3_unsafe_split [=[
        auto size = (uint64) sizeAsInt;

        // Check if this data was written with a newer JUCE version
        // and if it has the JUCE private data magic code at the end
        auto jucePrivDataIdentifierSize = std::strlen (kJucePrivateDataIdentifier);

        if ((size_t) size >= jucePrivDataIdentifierSize + sizeof (int64))
        {
            auto buffer = static_cast<const char*> (data);

            String magic (CharPointer_UTF8 (buffer + size - jucePrivDataIdentifierSize),
                          CharPointer_UTF8 (buffer + size));

            if (magic == kJucePrivateDataIdentifier)
            {
                // found a JUCE private data section
                uint64 privateDataSize;

                std::memcpy (&privateDataSize,
                             buffer + ((size_t) size - jucePrivDataIdentifierSize - sizeof (uint64)),
                             sizeof (uint64));

                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);

                if (privateDataSize > 0)
                    setJucePrivateStateInformation (buffer + size, static_cast<int> (privateDataSize));

                size -= sizeof (uint64);
            }
        }

        if (size > 0)
            pluginInstance->setStateInformation (data, static_cast<int> (size));
    }
]=])
set(keltro_vst3_checked_split [=[
        // Mended for Keltro Tuner: the trailer's sizes are checked against the
        // data, and private data the wrapper never writes is skipped.
        const auto split = keltro::splitVst3StateTrailer (data, sizeAsInt);

        if (split.damaged)
            return;

        if (split.privateDataSize > 0)
            setJucePrivateStateInformation (static_cast<const char*> (data) + split.privateDataOffset,
                                            static_cast<int> (split.privateDataSize));

        if (split.pluginStateSize > 0)
            pluginInstance->setStateInformation (data, static_cast<int> (split.pluginStateSize));
    }
]=])

# The framework ships the wrapper with CRLF line ends; the mend is matched line
# by line with LF.
file(READ "${keltro_vst3_wrapper}" keltro_vst3_wrapper_text)
string(REPLACE "\r\n" "\n" keltro_vst3_wrapper_text "${keltro_vst3_wrapper_text}")
string(FIND "${keltro_vst3_wrapper_text}" "${keltro_vst3_unsafe_split}" keltro_first_split)
string(FIND "${keltro_vst3_wrapper_text}" "${keltro_vst3_unsafe_split}" keltro_last_split REVERSE)
if(keltro_first_split EQUAL -1 OR NOT keltro_first_split EQUAL keltro_last_split)
    message(FATAL_ERROR "The state restore of ${keltro_vst3_wrapper} is not the one "
                        "cmake/KeltroVst3Wrapper.cmake mends (found ${keltro_first_split}, ${keltro_last_split}); "
                        "the VST3 plug-in would restore states unchecked. Review the mend against the new wrapper.")
endif()
string(REPLACE "${keltro_vst3_unsafe_split}" "${keltro_vst3_checked_split}" keltro_vst3_wrapper_text
    "${keltro_vst3_wrapper_text}")

# Our header first: it is plain C++ and needs nothing from the wrapper's context.
string(PREPEND keltro_vst3_wrapper_text "#include \"processor/Vst3StateTrailer.h\"\n\n")

# Written only when it changes, so a reconfigure does not rebuild the wrapper.
file(WRITE "${keltro_vst3_mended}.new" "${keltro_vst3_wrapper_text}")
file(COPY_FILE "${keltro_vst3_mended}.new" "${keltro_vst3_mended}" ONLY_IF_DIFFERENT)
file(REMOVE "${keltro_vst3_mended}.new")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${keltro_vst3_client_unit}" "${keltro_vst3_wrapper}")

# The copy's own includes ("../utility/...") resolve from the wrapper's folder.
set_source_files_properties("${keltro_vst3_mended}" PROPERTIES
    INCLUDE_DIRECTORIES "${keltro_juce_modules}/juce_audio_plugin_client/VST3")

# The framework hands the VST3 target its client units through this interface
# library, which only the VST3 target links (the standalone program has its
# own), so swapping the unit here changes nothing else.
get_target_property(keltro_vst3_client_units juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(FIND keltro_vst3_client_units "${keltro_vst3_client_unit}" keltro_vst3_client_index)
if(keltro_vst3_client_index EQUAL -1)
    message(FATAL_ERROR "The VST3 target no longer compiles ${keltro_vst3_client_unit}; "
                        "cmake/KeltroVst3Wrapper.cmake could not swap in the mended wrapper.")
endif()
list(REMOVE_ITEM keltro_vst3_client_units "${keltro_vst3_client_unit}")
set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${keltro_vst3_client_units}")
target_sources(KeltroTuner_VST3 PRIVATE "${keltro_vst3_mended}")

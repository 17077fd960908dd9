# The VST3 plug-in compiles a mended copy of the framework's VST3 wrapper, and
# of the buffer mapper header that wrapper includes.
#
# On restore the wrapper splits its private-data trailer (the host bypass) off
# the state a host hands it, and trusts the trailer's size word and nesting:
# a damaged or hostile project makes it read outside the state or recurse off
# the stack before our own state parser sees a byte. The copy made here hands
# that split to keltro::splitVst3StateTrailer (processor/Vst3StateTrailer.h),
# which checks every size against the data.
#
# In every process() call the buffer mapper copies each input bus's channel
# mapping, which owns a std::vector, so the host's real-time thread allocates
# once per call. The copy of the header takes the mapping by reference, as
# later framework releases do.
#
# Both copies are made at configure time from the installed framework, so a
# framework update is mended again or, where the text to mend has changed,
# stops the configure here rather than silently building the unmended wrapper.

get_target_property(keltro_juce_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(keltro_vst3_client_unit "${keltro_juce_modules}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
set(keltro_vst3_wrapper "${keltro_juce_modules}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
set(keltro_vst3_common "${keltro_juce_modules}/juce_audio_processors/format_types/juce_VST3Common.h")
set(keltro_vst3_mended "${CMAKE_CURRENT_BINARY_DIR}/keltro_vst3_wrapper/KeltroVST3Wrapper.cpp")
set(keltro_vst3_common_mended "${CMAKE_CURRENT_BINARY_DIR}/keltro_vst3_wrapper/KeltroVST3Common.h")

# Every mend replaces a text that must occur exactly once: a text that has
# moved, changed or doubled means the framework changed under the mend, which
# then needs a person to look, not a guess. `what` and `otherwise` name the
# text and the harm of building without the mend, for the message.
function(keltro_mend_once text_variable path what unmended mended otherwise)
    string(FIND "${${text_variable}}" "${unmended}" keltro_first)
    string(FIND "${${text_variable}}" "${unmended}" keltro_last REVERSE)
    if(keltro_first EQUAL -1 OR NOT keltro_first EQUAL keltro_last)
        message(FATAL_ERROR "${what} in ${path} is not the one cmake/KeltroVst3Wrapper.cmake mends "
                            "(found at ${keltro_first}, ${keltro_last}); ${otherwise}. "
                            "Review the mend against the new file.")
    endif()
    string(REPLACE "${unmended}" "${mended}" keltro_text "${${text_variable}}")
    set(${text_variable} "${keltro_text}" PARENT_SCOPE)
endfunction()

# Written only when it changes, so a reconfigure does not rebuild the wrapper.
function(keltro_write_if_changed path text)
    file(WRITE "${path}.new" "${text}")
    file(COPY_FILE "${path}.new" "${path}" ONLY_IF_DIFFERENT)
    file(REMOVE "${path}.new")
endfunction()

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

# The framework ships its files with CRLF line ends; the mends are matched line
# by line with LF.
file(READ "${keltro_vst3_wrapper}" keltro_vst3_wrapper_text)
string(REPLACE "\r\n" "\n" keltro_vst3_wrapper_text "${keltro_vst3_wrapper_text}")
keltro_mend_once(keltro_vst3_wrapper_text "${keltro_vst3_wrapper}" "The state restore"
    "${keltro_vst3_unsafe_split}" "${keltro_vst3_checked_split}"
    "the VST3 plug-in would restore states unchecked")

# The wrapper takes the mended header from beside it: a quoted include looks in
# the including file's folder first.
keltro_mend_once(keltro_vst3_wrapper_text "${keltro_vst3_wrapper}" "The include of the buffer mapper"
    "#include <juce_audio_processors/format_types/juce_VST3Common.h>"
    "#include \"KeltroVST3Common.h\""
    "the VST3 plug-in would allocate on the audio thread in every process() call")

# Our header first: it is plain C++ and needs nothing from the wrapper's context.
string(PREPEND keltro_vst3_wrapper_text "#include \"processor/Vst3StateTrailer.h\"\n\n")

# The framework's VST3 hosting, compiled into the shared code for the host
# test, keeps the installed header; it uses nothing of the client's buffer
# mapper, so the bundle holds only the mended one.
file(READ "${keltro_vst3_common}" keltro_vst3_common_text)
string(REPLACE "\r\n" "\n" keltro_vst3_common_text "${keltro_vst3_common_text}")
keltro_mend_once(keltro_vst3_common_text "${keltro_vst3_common}" "The input mapping copied per bus"
    "const auto mapping = map[busIndex];"
    "const auto& mapping = map[busIndex]; // Mended for Keltro Tuner: a copy allocates on the audio thread."
    "the VST3 plug-in would allocate on the audio thread in every process() call")

keltro_write_if_changed("${keltro_vst3_mended}" "${keltro_vst3_wrapper_text}")
keltro_write_if_changed("${keltro_vst3_common_mended}" "${keltro_vst3_common_text}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${keltro_vst3_client_unit}" "${keltro_vst3_wrapper}" "${keltro_vst3_common}")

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

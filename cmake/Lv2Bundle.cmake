# Sorvane.lv2: the LV2 entry point in source/lv2 over the plug-in's shared code,
# and its turtle, written here from the parameter and preset tables. Two
# plug-ins share the binary, stereo under the URI Sorvane always had and mono
# beside it, with the port layout of source/lv2/Lv2Plugin.h (audio inputs,
# audio outputs, the parameters in table order, enabled). They ask nothing of
# the host: urid:map (for state) and the options (for the block length) are
# used when offered.
#
# After include: the target Sorvane_LV2 builds
# <build>/Sorvane_artefacts/<config>/LV2/Sorvane.lv2, and SORVANE_LV2_MONO_URI
# names the mono plug-in.

include_guard (GLOBAL)

set (SORVANE_LV2_MONO_URI "${SORVANE_LV2_URI}-mono")

# The plug-ins' LV2 version, which is not the product's. Of two copies of a
# plug-in, hosts keep the one with the higher version: 1.3.0's bundle said
# 3.0 with other ports, and an old copy in ~/.lv2 must not hide this one. An
# even minor version marks a stable release.
set (SORVANE_LV2_MINOR_VERSION 4)
set (SORVANE_LV2_MICRO_VERSION 0)
set (SORVANE_LV2_UI_URI "${SORVANE_LV2_URI}:UI")
set (sorvane_lv2_dir "${CMAKE_BINARY_DIR}/Sorvane_artefacts/$<CONFIG>/LV2/Sorvane.lv2")
set (sorvane_lv2_turtle_dir "${CMAKE_BINARY_DIR}/lv2-turtle")

add_library (Sorvane_LV2 MODULE source/lv2/Lv2Plugin.cpp source/lv2/Lv2Ui.cpp)
set_target_properties (Sorvane_LV2 PROPERTIES
    OUTPUT_NAME Sorvane
    LIBRARY_OUTPUT_DIRECTORY "${sorvane_lv2_dir}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    JUCE_PLUGIN_ARTEFACT_FILE "${sorvane_lv2_dir}")
target_compile_definitions (Sorvane_LV2 PRIVATE
    SORVANE_LV2_URI="${SORVANE_LV2_URI}"
    SORVANE_LV2_MONO_URI="${SORVANE_LV2_MONO_URI}"
    SORVANE_LV2_UI_URI="${SORVANE_LV2_UI_URI}")
sorvane_link_shared_code (Sorvane_LV2)
target_link_libraries (Sorvane_LV2 PRIVATE juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)
target_link_options (Sorvane_LV2 PRIVATE -Wl,--no-undefined)
sorvane_use_patched_juce (Sorvane_LV2)

#==============================================================================
# The turtle.
set (sorvane_ttl_prefixes
"@prefix doap:  <http://usefulinc.com/ns/doap#> .
@prefix foaf:  <http://xmlns.com/foaf/0.1/> .
@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .
@prefix opts:  <http://lv2plug.in/ns/ext/options#> .
@prefix bufs:  <http://lv2plug.in/ns/ext/buf-size#> .
@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .
@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .
@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .
@prefix units: <http://lv2plug.in/ns/extensions/units#> .
@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .
")

# The ports of a plug-in with `channels` channels, into `out`; the audio ports
# in the groups <uri#in> and <uri#out>.
function (sorvane_lv2_ports uri channels out)
    set (ports "")
    set (index 0)

    if (channels EQUAL 1)
        set (designations center)
    else()
        set (designations left right)
    endif()

    foreach (direction IN ITEMS Input Output)
        string (TOLOWER "${direction}" lower)
        if (lower STREQUAL "input")
            set (short in)
        else()
            set (short out)
        endif()

        foreach (channel RANGE 1 ${channels})
            math (EXPR position "${channel} - 1")
            list (GET designations ${position} designation)
            string (APPEND ports "\t\ta lv2:AudioPort , lv2:${direction}Port ;\n"
                                 "\t\tlv2:index ${index} ;\n"
                                 "\t\tlv2:symbol \"audio_${short}_${channel}\" ;\n"
                                 "\t\tlv2:name \"Audio ${direction} ${channel}\" ;\n"
                                 "\t\tpg:group <${uri}#${short}> ;\n"
                                 "\t\tlv2:designation pg:${designation} ;\n"
                                 "\t] , [\n")
            math (EXPR index "${index} + 1")
        endforeach()
    endforeach()

    foreach (id IN LISTS SORVANE_PARAMETER_IDS)
        if (SORVANE_PARAMETER_${id}_UNIT STREQUAL "%")
            set (unit units:pc)
        elseif (SORVANE_PARAMETER_${id}_UNIT STREQUAL "dB")
            set (unit units:db)
        else()
            message (FATAL_ERROR "the parameter ${id} has the unit '${SORVANE_PARAMETER_${id}_UNIT}', which has no LV2 unit here")
        endif()

        string (APPEND ports "\t\ta lv2:ControlPort , lv2:InputPort ;\n"
                             "\t\tlv2:index ${index} ;\n"
                             "\t\tlv2:symbol \"${id}\" ;\n"
                             "\t\tlv2:name \"${SORVANE_PARAMETER_${id}_NAME}\" ;\n"
                             "\t\trdfs:comment \"${SORVANE_PARAMETER_${id}_DESCRIPTION}\" ;\n"
                             "\t\tlv2:default ${SORVANE_PARAMETER_${id}_DEFAULT} ;\n"
                             "\t\tlv2:minimum ${SORVANE_PARAMETER_${id}_MIN} ;\n"
                             "\t\tlv2:maximum ${SORVANE_PARAMETER_${id}_MAX} ;\n"
                             "\t\tunits:unit ${unit} ;\n"
                             "\t] , [\n")
        math (EXPR index "${index} + 1")
    endforeach()

    # The host's bypass: with it off, the input comes through as it is.
    string (APPEND ports "\t\ta lv2:ControlPort , lv2:InputPort ;\n"
                         "\t\tlv2:index ${index} ;\n"
                         "\t\tlv2:symbol \"enabled\" ;\n"
                         "\t\tlv2:name \"Enabled\" ;\n"
                         "\t\tlv2:designation lv2:enabled ;\n"
                         "\t\tlv2:default 1 ;\n"
                         "\t\tlv2:minimum 0 ;\n"
                         "\t\tlv2:maximum 1 ;\n"
                         "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n"
                         "\t]")
    set (${out} "${ports}" PARENT_SCOPE)
endfunction()

function (sorvane_lv2_plugin uri name channels out)
    sorvane_lv2_ports ("${uri}" ${channels} ports)

    if (channels EQUAL 1)
        set (group pg:MonoGroup)
    else()
        set (group pg:StereoGroup)
    endif()

    set (${out}
"<${uri}#in>
	a ${group} , pg:InputGroup ;
	lv2:symbol \"in\" ;
	rdfs:label \"Input\" .

<${uri}#out>
	a ${group} , pg:OutputGroup ;
	lv2:symbol \"out\" ;
	rdfs:label \"Output\" ;
	pg:source <${uri}#in> .

<${uri}>
	a lv2:Plugin , lv2:SimulatorPlugin , doap:Project ;
	doap:name \"${name}\" ;
	doap:license <https://sorvane.audio/license> ;
	doap:maintainer [
		a foaf:Person ;
		foaf:name \"Sorvane Audio\" ;
		foaf:homepage <https://sorvane.audio> ;
		foaf:mbox <mailto:support@sorvane.audio>
	] ;
	lv2:minorVersion ${SORVANE_LV2_MINOR_VERSION} ;
	lv2:microVersion ${SORVANE_LV2_MICRO_VERSION} ;
	lv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options ;
	opts:supportedOption bufs:maxBlockLength ;
	lv2:extensionData state:interface ;
	ui:ui <${SORVANE_LV2_UI_URI}> ;
	pg:mainInput <${uri}#in> ;
	pg:mainOutput <${uri}#out> ;
	lv2:port [
${ports} .

" PARENT_SCOPE)
endfunction()

sorvane_lv2_plugin ("${SORVANE_LV2_URI}" "Sorvane" 2 sorvane_stereo_ttl)
sorvane_lv2_plugin ("${SORVANE_LV2_MONO_URI}" "Sorvane Mono" 1 sorvane_mono_ttl)

set (sorvane_binary "libSorvane.so")

set (sorvane_manifest_ttl "${sorvane_ttl_prefixes}
<${SORVANE_LV2_URI}>
	a lv2:Plugin ;
	lv2:binary <${sorvane_binary}> ;
	rdfs:seeAlso <dsp.ttl> .

<${SORVANE_LV2_MONO_URI}>
	a lv2:Plugin ;
	lv2:binary <${sorvane_binary}> ;
	rdfs:seeAlso <dsp.ttl> .

<${SORVANE_LV2_UI_URI}>
	a ui:X11UI ;
	lv2:binary <${sorvane_binary}> ;
	rdfs:seeAlso <ui.ttl> .
")

set (sorvane_presets_ttl "${sorvane_ttl_prefixes}")
list (LENGTH SORVANE_FACTORY_PRESET_NAMES sorvane_num_presets)
math (EXPR sorvane_last_preset "${sorvane_num_presets} - 1")

foreach (n RANGE 0 ${sorvane_last_preset})
    list (GET SORVANE_FACTORY_PRESET_NAMES ${n} name)

    # As sorvane::presets::uriNameOf: "Vocal Air" -> "vocal-air".
    string (TOLOWER "${name}" slug)
    string (REGEX REPLACE "[^a-z0-9]" "-" slug "${slug}")
    set (uri "${SORVANE_LV2_URI}/presets/${slug}")

    string (APPEND sorvane_manifest_ttl "
<${uri}>
	a pset:Preset ;
	lv2:appliesTo <${SORVANE_LV2_URI}> , <${SORVANE_LV2_MONO_URI}> ;
	rdfs:seeAlso <presets.ttl> .
")

    string (APPEND sorvane_presets_ttl "
<${uri}>
	a pset:Preset ;
	lv2:appliesTo <${SORVANE_LV2_URI}> , <${SORVANE_LV2_MONO_URI}> ;
	rdfs:label \"${name}\" ;
	rdfs:comment \"${SORVANE_FACTORY_PRESET_${n}_PURPOSE}\" ;
	lv2:port ")

    set (separator "")

    foreach (id value IN ZIP_LISTS SORVANE_PARAMETER_IDS SORVANE_FACTORY_PRESET_${n}_VALUES)
        # A decimal, which hosts read as a float, as the port takes it.
        if (NOT value MATCHES "\\.")
            string (APPEND value ".0")
        endif()

        string (APPEND sorvane_presets_ttl "${separator}[\n\t\tlv2:symbol \"${id}\" ;\n\t\tpset:value ${value}\n\t]")
        set (separator " , ")
    endforeach()

    string (APPEND sorvane_presets_ttl " .\n")
endforeach()

set (sorvane_ui_ttl "${sorvane_ttl_prefixes}
<${SORVANE_LV2_UI_URI}>
	a ui:X11UI ;
	lv2:requiredFeature ui:idleInterface , ui:parent , <http://lv2plug.in/ns/ext/instance-access> ;
	lv2:optionalFeature ui:resize , ui:noUserResize , ui:touch , urid:map , opts:options ;
	opts:supportedOption ui:scaleFactor ;
	lv2:extensionData ui:idleInterface .
")

set (sorvane_dsp_ttl "${sorvane_ttl_prefixes}\n${sorvane_stereo_ttl}${sorvane_mono_ttl}")

# Rewritten only when they change, so a configure alone copies nothing.
foreach (file IN ITEMS manifest dsp ui presets)
    set (path "${sorvane_lv2_turtle_dir}/${file}.ttl")
    set (old_text "")

    if (EXISTS "${path}")
        file (READ "${path}" old_text)
    endif()

    if (NOT old_text STREQUAL sorvane_${file}_ttl)
        file (WRITE "${path}" "${sorvane_${file}_ttl}")
    endif()
endforeach()

add_custom_command (TARGET Sorvane_LV2 POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different
            "${sorvane_lv2_turtle_dir}/manifest.ttl" "${sorvane_lv2_turtle_dir}/dsp.ttl"
            "${sorvane_lv2_turtle_dir}/ui.ttl" "${sorvane_lv2_turtle_dir}/presets.ttl"
            "${sorvane_lv2_dir}"
    VERBATIM)

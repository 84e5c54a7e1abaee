// The DSP side of the LV2 plug-ins: instantiation with whatever features the
// host has, runs of any length, the control ports and the state interface.

#define JUCE_CORE_INCLUDE_NATIVE_HEADERS 1
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "lv2/Lv2Plugin.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>

#include <cmath>
#include <cstring>

namespace sorvane::lv2
{
    namespace
    {
        // Without the host's maximum (no options, as in lv2apply), the
        // processor is prepared for this many frames and longer runs go
        // through in slices of it; a larger maximum is held to the cap.
        constexpr int defaultMaxBlock = 4096;
        constexpr int maxBlockCap = 65536;

        // Unchanged since 1.3.0, when JUCE's wrapper wrote it: sessions saved
        // then restore from it.
        constexpr auto stateKeyUri = "https://sorvane.audio/plugins/sorvane:StateString";

        const void* findFeature (const LV2_Feature* const* features, const char* uri)
        {
            for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
                if (std::strcmp ((*f)->URI, uri) == 0)
                    return (*f)->data;

            return nullptr;
        }

        // The host's bufs:maxBlockLength, if it gives one.
        int hostMaxBlock (const LV2_Feature* const* features)
        {
            const auto* map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map));
            const auto* options = static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options));

            if (map == nullptr || options == nullptr)
                return defaultMaxBlock;

            const auto key = map->map (map->handle, LV2_BUF_SIZE__maxBlockLength);
            const auto intType = map->map (map->handle, LV2_ATOM__Int);

            for (auto* option = options; option->key != 0 || option->value != nullptr; ++option)
                if (option->key == key && option->type == intType && option->size == sizeof (int32_t) && option->value != nullptr)
                    if (const auto length = *static_cast<const int32_t*> (option->value); length > 0)
                        return juce::jmin (length, maxBlockCap);

            return defaultMaxBlock;
        }
    }

    ParameterList findParameters (juce::AudioProcessor& processor)
    {
        ParameterList list {};

        for (size_t i = 0; i < numParameters; ++i)
            for (auto* parameter : processor.getParameters())
                if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                    if (ranged->paramID == parameterInfos[i].id)
                        list[i] = ranged;

        return list;
    }

    // As JUCE's VST3 wrapper takes a host's change: the processor's own
    // listeners are for changes the host has not made.
    void setFromHost (juce::RangedAudioParameter& parameter, float value)
    {
        const auto normalised = parameter.convertTo0to1 (value);

        if (normalised != parameter.getValue())
        {
            parameter.setValue (normalised);
            parameter.sendValueChangedMessageToListeners (normalised);
        }
    }

    //==============================================================================
    struct Instance::MessageLoop
    {
        juce::SharedResourcePointer<juce::MessageThread> thread;
    };

    Instance::Instance (int channels, double sampleRate, const LV2_Feature* const* features)
        : layout { channels },
          messageLoop (std::make_unique<MessageLoop>()),
          plugin (createPluginFilter()),
          parameterList (findParameters (*plugin)),
          rate (sampleRate),
          maxBlock (hostMaxBlock (features))
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (set);
        buses.outputBuses.add (set);
        plugin->setBusesLayout (buses);

        if (const auto* map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map)))
        {
            stateKey = map->map (map->handle, stateKeyUri);
            stringType = map->map (map->handle, LV2_ATOM__String);
        }

        for (size_t i = 0; i < numParameters; ++i)
            lastControls[i] = parameterInfos[i].defaultValue;

        plugin->setRateAndBufferSizeDetails (rate, maxBlock);
        plugin->prepareToPlay (rate, maxBlock);
        buffer.setSize (channels, maxBlock);
    }

    Instance::~Instance()
    {
        plugin->releaseResources();
    }

    void Instance::connect (uint32_t port, void* data) noexcept
    {
        auto* value = static_cast<float*> (data);

        for (int c = 0; c < layout.channels; ++c)
        {
            if (port == layout.audioInput (c))   audioIn[(size_t) c] = value;
            if (port == layout.audioOutput (c))  audioOut[(size_t) c] = value;
        }

        for (size_t i = 0; i < numParameters; ++i)
            if (port == layout.parameter (i))
                controls[i] = value;

        if (port == layout.enabled())
            enabled = value;
    }

    // The filters start from silence after a transport stop, as the VST3's do
    // when a host prepares it again.
    void Instance::activate()
    {
        plugin->prepareToPlay (rate, maxBlock);
    }

    void Instance::takeControls() noexcept
    {
        const auto adopt = adoptControls.exchange (false);

        for (size_t i = 0; i < numParameters; ++i)
        {
            if (controls[i] == nullptr || parameterList[i] == nullptr)
                continue;

            const auto value = *controls[i];

            if (value != lastControls[i] && ! adopt && ! std::isnan (value))
                setFromHost (*parameterList[i], value);

            lastControls[i] = value;
        }
    }

    void Instance::run (uint32_t frames) noexcept
    {
        takeControls();

        for (uint32_t start = 0; start < frames; start += (uint32_t) maxBlock)
            process (start, (int) juce::jmin ((uint32_t) maxBlock, frames - start));
    }

    void Instance::process (uint32_t start, int length) noexcept
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), layout.channels, length);

        for (int c = 0; c < layout.channels; ++c)
        {
            if (const auto* in = audioIn[(size_t) c])
                block.copyFrom (c, 0, in + start, length);
            else
                block.clear (c, 0, length);
        }

        if (enabled == nullptr || *enabled > 0.5f)
            plugin->processBlock (block, noMidi);

        for (int c = 0; c < layout.channels; ++c)
            if (auto* out = audioOut[(size_t) c])
                std::memcpy (out + start, block.getReadPointer (c), sizeof (float) * (size_t) length);
    }

    //==============================================================================
    // "<size>.<base64>", with its terminating zero: the text JUCE's wrapper
    // stored, kept so that old sessions and new ones read alike.
    LV2_State_Status Instance::save (LV2_State_Store_Function store, LV2_State_Handle handle)
    {
        if (stateKey == 0)
            return LV2_STATE_ERR_NO_FEATURE;

        juce::MemoryBlock chunk;
        plugin->getStateInformation (chunk);
        const auto text = chunk.toBase64Encoding();

        return store (handle, stateKey, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, stringType,
                      LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    }

    LV2_State_Status Instance::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
    {
        if (stateKey == 0)
            return LV2_STATE_ERR_NO_FEATURE;

        size_t size = 0;
        uint32_t type = 0, flags = 0;
        const auto* data = retrieve (handle, stateKey, &size, &type, &flags);

        if (data == nullptr)
            return LV2_STATE_ERR_NO_PROPERTY;

        if (type != stringType)
            return LV2_STATE_ERR_BAD_TYPE;

        // fromBase64Encoding sizes its block by the number in front without
        // looking at the rest: in a damaged string a negative or huge number
        // would make it ask for gigabytes. A number the text cannot carry is
        // damage, and the state is refused.
        const juce::String text (static_cast<const char*> (data), size);
        const auto dot = text.indexOfChar ('.');
        const auto prefix = text.substring (0, dot);
        juce::MemoryBlock chunk;

        if (dot <= 0 || dot > 10 || ! prefix.containsOnly ("0123456789")
            || prefix.getLargeIntValue() > (juce::int64) (text.length() - dot) * 3 / 4 + 3
            || ! chunk.fromBase64Encoding (text))
            return LV2_STATE_ERR_UNKNOWN;

        plugin->setStateInformation (chunk.getData(), (int) chunk.getSize());

        // The host's control values are older than the state: they stand for
        // nothing until it moves them.
        adoptControls = true;
        return LV2_STATE_SUCCESS;
    }

    //==============================================================================
    namespace
    {
        template <int channels>
        const LV2_Descriptor* descriptor (const char* uri)
        {
            static const LV2_Descriptor d {
                uri,
                [] (const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) -> LV2_Handle
                {
                    if (! (rate > 0.0 && std::isfinite (rate)))
                        return nullptr;

                    return new Instance (channels, rate, features);
                },
                [] (LV2_Handle h, uint32_t port, void* data)   { static_cast<Instance*> (h)->connect (port, data); },
                [] (LV2_Handle h)                              { static_cast<Instance*> (h)->activate(); },
                [] (LV2_Handle h, uint32_t frames)             { static_cast<Instance*> (h)->run (frames); },
                [] (LV2_Handle) {},
                [] (LV2_Handle h)                              { delete static_cast<Instance*> (h); },
                [] (const char* extension) -> const void*
                {
                    static const LV2_State_Interface state {
                        [] (LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t, const LV2_Feature* const*)
                        { return static_cast<Instance*> (h)->save (store, handle); },
                        [] (LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t, const LV2_Feature* const*)
                        { return static_cast<Instance*> (h)->restore (retrieve, handle); }
                    };

                    return std::strcmp (extension, LV2_STATE__interface) == 0 ? &state : nullptr;
                }
            };

            return &d;
        }
    }
}

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    switch (index)
    {
        case 0:   return sorvane::lv2::descriptor<2> (SORVANE_LV2_URI);
        case 1:   return sorvane::lv2::descriptor<1> (SORVANE_LV2_MONO_URI);
        default:  return nullptr;
    }
}

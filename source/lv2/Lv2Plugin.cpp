// The DSP side of the LV2 plug-ins: instantiation with whatever features the
// host has, runs of any length, the control ports, the bypass fade and the
// state interface.

#define JUCE_CORE_INCLUDE_NATIVE_HEADERS 1
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

// Ahead of the X headers, whose macros (None among them) clash with its names.
#include <juce_dsp/juce_dsp.h>

#include "lv2/Lv2Plugin.h"

#include "plugin/StateChunk.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>

#include <cmath>
#include <cstring>
#include <utility>

namespace sorvane::lv2
{
    thread_local bool HostChange::active = false;

    namespace
    {
        // Without the host's maximum (no options, as in lv2apply), the
        // processor is prepared for this many frames and longer runs go
        // through in slices of it; a larger maximum is held to the cap.
        constexpr int defaultMaxBlock = 4096;
        constexpr int maxBlockCap = 65536;

        // Unchanged since 1.3.0, when JUCE's wrapper stored every parameter
        // under it; sessions saved then restore from it. Later versions keep
        // only the values a 1.3.0 session still holds there (see save()).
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

    //==============================================================================
    struct Instance::MessageLoop
    {
        juce::SharedResourcePointer<juce::MessageThread> thread;
    };

    Instance::Instance (int channels, double sampleRate, const LV2_Feature* const* features)
        : layout { channels },
          messageLoop (std::make_unique<MessageLoop>()),
          plugin (std::make_unique<SorvaneAudioProcessor>()),
          parameterList (findParameters (*plugin)),
          rate (sampleRate),
          maxBlock (hostMaxBlock (features)),
          processedGainStep ((float) (1.0 / juce::jmax (1.0, bypassFadeSeconds * sampleRate)))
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

        SorvaneAudioProcessor::ValueCells cells {};

        for (size_t i = 0; i < numParameters; ++i)
        {
            playing[i] = parameterInfos[i].defaultValue;
            lastControls[i] = parameterInfos[i].defaultValue;
            cells[i] = &playing[i];
        }

        plugin->readValuesFrom (cells);
        plugin->setRateAndBufferSizeDetails (rate, maxBlock);
        plugin->prepareToPlay (rate, maxBlock);
        buffer.setSize (channels, maxBlock);
        dryBuffer.setSize (channels, maxBlock);
    }

    // JUCE's message thread may be in the middle of one of the processor's
    // timer callbacks when a host destroys the instance from a thread of its
    // own: the processor goes while that thread is held between messages.
    Instance::~Instance()
    {
        const juce::MessageManagerLock betweenMessages;
        plugin->releaseResources();
        plugin.reset();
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
        justActivated = true;
    }

    // As the parameter would hold the value had the host set it, and hand it
    // on to the processor: clamped, snapped to its step, and through its
    // normalised form twice, which the VST3 goes through too.
    float Instance::snapped (size_t index, float value) const noexcept
    {
        const auto& parameter = *parameterList[index];
        const auto held = parameter.convertFrom0to1 (parameter.convertTo0to1 (value));
        return parameter.convertFrom0to1 (parameter.convertTo0to1 (held));
    }

    // The ports into the processor's cells, with no lock, no allocation and
    // no call into JUCE's parameter machinery.
    void Instance::takeControls() noexcept
    {
        const auto startFromHere = controlsBehindState.exchange (false);

        for (size_t i = 0; i < numParameters; ++i)
        {
            if (controls[i] == nullptr || parameterList[i] == nullptr)
                continue;

            const auto value = *controls[i];
            const auto behindState = startFromHere && heldFromState[i].load (std::memory_order_relaxed);

            if (value != lastControls[i] && ! behindState && ! std::isnan (value))
            {
                playing[i].store (snapped (i, value), std::memory_order_relaxed);
                heldFromState[i].store (false, std::memory_order_relaxed);
            }

            lastControls[i] = value;
        }
    }

    void Instance::run (uint32_t frames) noexcept
    {
        takeControls();

        // Nothing was heard before the first run after activation, so the
        // bypass starts where the host has it, without a fade.
        const auto target = (enabled == nullptr || *enabled > 0.5f) ? 1.0f : 0.0f;

        if (std::exchange (justActivated, false))
            processedGain = target;

        for (uint32_t start = 0; start < frames; start += (uint32_t) maxBlock)
            process (start, (int) juce::jmin ((uint32_t) maxBlock, frames - start), target);
    }

    void Instance::process (uint32_t start, int length, float target) noexcept
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), layout.channels, length);

        for (int c = 0; c < layout.channels; ++c)
        {
            if (const auto* in = audioIn[(size_t) c])
                block.copyFrom (c, 0, in + start, length);
            else
                block.clear (c, 0, length);
        }

        if (target == 1.0f && processedGain == 1.0f)
        {
            plugin->processBlock (block, noMidi);

            for (int c = 0; c < layout.channels; ++c)
                if (auto* out = audioOut[(size_t) c])
                    std::memcpy (out + start, block.getReadPointer (c), sizeof (float) * (size_t) length);

            return;
        }

        // Fading, or bypassed: the input passes as it came, the processed
        // signal is faded over it.
        for (int c = 0; c < layout.channels; ++c)
            dryBuffer.copyFrom (c, 0, block, c, 0, length);

        plugin->processBlock (block, noMidi);

        const auto step = [this, target] (float gain)
        {
            return target > gain ? juce::jmin (target, gain + processedGainStep)
                                 : juce::jmax (target, gain - processedGainStep);
        };

        for (int c = 0; c < layout.channels; ++c)
        {
            auto* out = audioOut[(size_t) c];

            if (out == nullptr)
                continue;

            out += start;
            const auto* processed = block.getReadPointer (c);
            const auto* dry = dryBuffer.getReadPointer (c);
            auto gain = processedGain;

            for (int i = 0; i < length; ++i)
            {
                gain = step (gain);
                out[i] = gain == 1.0f ? processed[i]
                       : gain == 0.0f ? dry[i]
                                      : dry[i] + gain * (processed[i] - dry[i]);
            }
        }

        for (int i = 0; i < length; ++i)
            processedGain = step (processedGain);
    }

    //==============================================================================
    // The host keeps the parameters' values with its control ports. The one
    // thing it cannot keep is what a 1.3.0 session restored and the user has
    // not moved since (its controls show defaults), so that is all there is
    // to save: in 1.3.0's form, "<size>.<base64>" of the state chunk with its
    // terminating zero, naming only those parameters.
    LV2_State_Status Instance::save (LV2_State_Store_Function store, LV2_State_Handle handle)
    {
        std::vector<std::pair<juce::String, float>> held;

        for (size_t i = 0; i < numParameters; ++i)
            if (isHeldFromState (i))
                held.emplace_back (parameterInfos[i].id, valuePlaying (i));

        if (held.empty())
            return LV2_STATE_SUCCESS;

        if (stateKey == 0)
            return LV2_STATE_ERR_NO_FEATURE;

        juce::MemoryBlock chunk;
        writeStateChunk (plugin->parameters.state.getType(), held, chunk);
        const auto text = chunk.toBase64Encoding();

        return store (handle, stateKey, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, stringType,
                      LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    }

    // A state that names parameters comes from 1.3.0, or from a session that
    // still held such values: what it names plays until the host moves those
    // controls. One that names none (as this version saves when nothing is
    // held), a preset's among them, leaves the host's values playing.
    LV2_State_Status Instance::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
    {
        if (stateKey == 0)
            return LV2_STATE_ERR_NO_FEATURE;

        size_t size = 0;
        uint32_t type = 0, flags = 0;
        const auto* data = retrieve (handle, stateKey, &size, &type, &flags);

        if (data == nullptr)
        {
            for (auto& held : heldFromState)
                held = false;

            return LV2_STATE_SUCCESS;
        }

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

        juce::StringArray named;

        {
            const HostChange fromTheHost;

            if (! restoreStateChunk (plugin->parameters, chunk.getData(), (int) chunk.getSize(), &named))
                return LV2_STATE_ERR_UNKNOWN;
        }

        for (size_t i = 0; i < numParameters; ++i)
        {
            const auto isNamed = named.contains (parameterInfos[i].id);

            if (isNamed)
                playing[i] = plugin->parameters.getRawParameterValue (parameterInfos[i].id)->load();

            heldFromState[i] = isNamed;
        }

        // The host's control values are older than the state: they stand for
        // nothing until it moves them.
        controlsBehindState = true;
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

#include "Exciter.h"

#include "PluginHost.h"

namespace sorvane::figures
{
    namespace
    {
        struct Control
        {
            const char* name;
            float start, end;
            float Settings::* value;
        };

        constexpr Control controls[] {
            { "Drive",    0.0f, 100.0f, &Settings::drive },
            { "Tone",     0.0f, 100.0f, &Settings::tone },
            { "Input",  -24.0f,  24.0f, &Settings::input },
            { "Mix",      0.0f, 100.0f, &Settings::mix },
            { "Output", -24.0f,  24.0f, &Settings::output },
        };

        // "35", "-1.5"
        juce::String formatValue (float value)
        {
            auto text = juce::String (value, 2);
            return text.containsChar ('.') ? text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".") : text;
        }
    }

    juce::String Settings::describe() const
    {
        return "Drive " + formatValue (drive) + " %, Tone " + formatValue (tone) + " %, Input " + formatValue (input)
             + " dB, Mix " + formatValue (mix) + " %, Output " + formatValue (output) + " dB";
    }

    juce::String Settings::compact() const
    {
        return formatValue (drive) + "/" + formatValue (tone) + "/" + formatValue (input) + "/" + formatValue (mix) + "/"
             + formatValue (output);
    }

    Exciter::Exciter (const juce::File& bundleToLoad)
        : bundle (bundleToLoad)
    {
        juce::String loadError;

        if (sorvane::host::loadVST3 (bundle, 48000.0, 512, loadError) == nullptr)
            error = "cannot load " + bundle.getFullPathName() + ": " + loadError;
    }

    juce::AudioBuffer<float> Exciter::process (const juce::AudioBuffer<float>& input, double sampleRate, const Settings& settings,
                                               int blockSize)
    {
        auto instance = sorvane::host::loadVST3 (bundle, sampleRate, blockSize, error);

        if (instance == nullptr)
            return {};

        const auto numChannels = input.getNumChannels();
        if (! sorvane::host::setChannels (*instance, numChannels))
        {
            error = "the plug-in does not take " + juce::String (numChannels) + " channels";
            return {};
        }

        instance->setNonRealtime (true);
        instance->prepareToPlay (sampleRate, blockSize);

        for (const auto& control : controls)
        {
            auto* parameter = sorvane::host::findParameter (*instance, control.name);

            if (parameter == nullptr)
            {
                error = bundle.getFullPathName() + " has no " + control.name + " parameter";
                return {};
            }

            parameter->setValueNotifyingHost ((settings.*control.value - control.start) / (control.end - control.start));
        }

        // Hand the settings over with an empty block, then restart processing
        // so that the first sample is rendered at them rather than at a glide
        // from the defaults (as sorvane-render does).
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> empty (numChannels, 0);
        instance->processBlock (empty, midi);
        instance->reset();

        juce::AudioBuffer<float> output (input);

        for (int start = 0; start < output.getNumSamples(); start += blockSize)
        {
            const auto count = juce::jmin (blockSize, output.getNumSamples() - start);
            juce::AudioBuffer<float> slice (output.getArrayOfWritePointers(), numChannels, start, count);
            instance->processBlock (slice, midi);
            midi.clear();
        }

        instance->releaseResources();
        return output;
    }
}

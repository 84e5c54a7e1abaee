#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <FactoryPresets.h>

namespace sorvane::figures
{
    // The five settings in the plug-in's own units (%, dB); the defaults are
    // the plug-in's.
    struct Settings
    {
        float drive = 60.0f, tone = 80.0f, input = 0.0f, mix = 50.0f, output = 0.0f;

        static Settings of (const FactoryPreset& preset)
        {
            return { preset.drive, preset.tone, preset.input, preset.mix, preset.output };
        }

        // "Drive 60 %, Tone 80 %, Input 0 dB, Mix 50 %, Output 0 dB"
        juce::String describe() const;

        // "60/80/0/50/0": drive, tone, input, mix, output
        juce::String compact() const;
    };

    // The built Sorvane.vst3, loaded from disk through JUCE's VST3 hosting as
    // a DAW loads it. Every process() call gets an instance of its own, so
    // one render never hears another's state. Needs the message thread.
    class Exciter
    {
    public:
        explicit Exciter (const juce::File& bundle);

        // Empty when the bundle loaded; otherwise why not.
        const juce::String& getError() const noexcept   { return error; }

        // The whole buffer through the plug-in at these settings, in
        // host-sized blocks, with the settings in place from the first sample.
        // An empty buffer if the plug-in did not load.
        juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& input, double sampleRate, const Settings& settings,
                                          int blockSize = 512);

    private:
        juce::File bundle;
        juce::String error;
    };
}

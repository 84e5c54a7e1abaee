#pragma once

#include "Settings.h"

namespace sorvane::figures
{
    using tools::Settings;

    // The built Sorvane.vst3, loaded from disk through JUCE's VST3 hosting as
    // a DAW loads it. Every process() call gets an instance of its own, so
    // one render never hears another's state. Needs the message thread.
    class Exciter
    {
    public:
        explicit Exciter (const juce::File& bundle);

        // Empty when the bundle loaded; otherwise why not.
        const juce::String& getError() const noexcept   { return error; }

        // The whole buffer through a fresh instance at these settings, in
        // host-sized blocks, as a host plays it from the start. An empty
        // buffer if the plug-in did not load.
        juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& input, double sampleRate, const Settings& settings,
                                          int blockSize = 512);

    private:
        juce::File bundle;
        juce::String error;
    };
}

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace sorvane::tools
{
    inline constexpr double demoSampleRate = 44100.0;

    // A dull six-second stereo clip to hear an exciter on: a strummed chord
    // loop (Am, F, C, G at 80 bpm) over a soft bass and kick, rolled off
    // steeply above about 2 kHz so there is almost nothing above 4 kHz for
    // the plug-in to find, only what it adds. Peaks at -6 dBFS; always the
    // same samples.
    juce::AudioBuffer<float> makeDemoClip (double sampleRate);
}

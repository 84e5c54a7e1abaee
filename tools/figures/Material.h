#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace sorvane::figures
{
    // A piece of test audio, made here from a fixed recipe: the same samples
    // on every run and every machine.
    struct Material
    {
        juce::String key;           // short name for the command line and tables: "vocal", "demo"
        juce::String description;   // one line on what it is
        double sampleRate = 48000.0;
        juce::AudioBuffer<float> audio;
    };

    inline constexpr double materialSampleRate = 48000.0;
    inline constexpr double materialSeconds = 6.0;

    // Every clip, stereo: a breathy sung vocal, a spoken voice, a fingerpicked
    // acoustic guitar, a drum bus, drum overheads, a bass line, soft pads, a
    // finished mix of those, the same mix muffled, and the renderer's demo
    // clip (44.1 kHz).
    std::vector<Material> makeMaterials();

    // The renderer's demo clip alone.
    Material makeDemoMaterial();
}

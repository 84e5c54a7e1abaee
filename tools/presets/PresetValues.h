#pragma once

// What the preset tools and their tests share: the five values of a factory
// preset with each parameter's symbol (as the LV2 bundle names it; the VST3
// finds its parameter by the same word) and range, and the name a preset has
// in its LV2 URI.

#include "FactoryPresets.h"

#include <cctype>
#include <string>

namespace sorvane::presets
{
    struct PresetValue
    {
        const char* symbol;
        float start, end;
        float FactoryPreset::* member;

        float normalised (const FactoryPreset& preset) const    { return (preset.*member - start) / (end - start); }
    };

    inline constexpr PresetValue presetValues[] {
        { "drive",   0.0f, 100.0f, &FactoryPreset::drive },
        { "tone",    0.0f, 100.0f, &FactoryPreset::tone },
        { "input", -24.0f,  24.0f, &FactoryPreset::input },
        { "mix",     0.0f, 100.0f, &FactoryPreset::mix },
        { "output", -24.0f,  24.0f, &FactoryPreset::output },
    };

    // "Vocal Air" -> "vocal-air": <plug-in URI>/presets/vocal-air.
    inline std::string uriNameOf (const std::string& name)
    {
        std::string slug;

        for (auto c : name)
            slug += std::isalnum ((unsigned char) c) ? (char) std::tolower ((unsigned char) c) : '-';

        return slug;
    }
}

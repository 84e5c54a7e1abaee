#pragma once

// The name a factory preset has in its LV2 URI, as cmake/Lv2Bundle.cmake
// makes it for the bundle's presets.ttl; the preset file tests look them up
// by it.

#include <cctype>
#include <string>

namespace sorvane::presets
{
    // "Vocal Air" -> "vocal-air": <plug-in URI>/presets/vocal-air.
    inline std::string uriNameOf (const std::string& name)
    {
        std::string slug;

        for (auto c : name)
            slug += std::isalnum ((unsigned char) c) ? (char) std::tolower ((unsigned char) c) : '-';

        return slug;
    }
}

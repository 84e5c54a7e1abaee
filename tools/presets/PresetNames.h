#pragma once

// The name a factory preset has in its LV2 URI, shared by the preset maker
// and its tests.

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

#pragma once

// Steinberg's .vstpreset file: a 48-byte header ("VST3", version 1, the
// processor's class ID as 32 hex characters, the offset of the chunk list),
// the data chunks, then the chunk list ("List", a count, and for each chunk
// its four-character ID, offset and size). Little-endian throughout. The
// component's state is the "Comp" chunk, the controller's the "Cont" chunk.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::presets
{
    using Bytes = std::vector<std::uint8_t>;

    struct VstPreset
    {
        std::string classId;        // 32 hex characters
        Bytes componentState;
        Bytes controllerState;      // written only if not empty
    };

    Bytes writeVstPreset (const VstPreset&);

    // Reads a preset back, checking the header, the list and that every chunk
    // lies within the file. Returns nothing and says why if it is not one.
    std::optional<VstPreset> readVstPreset (const Bytes& file, std::string& errorMessage);

    // A 16-byte class ID as .vstpreset files write it: 32 hex characters,
    // the same text for the same ID on Linux and on Windows.
    std::string classIdString (const std::uint8_t (&cid)[16]);

    // The class ID of the bundle's audio processor, read from its factory.
    std::optional<std::string> processorClassId (const std::string& bundlePath, std::string& errorMessage);
}

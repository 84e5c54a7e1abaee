// Runs a WAV file through an LV2 bundle with the lilv host harness
// (tools/host/Lv2Host.h) and writes the result as 32-bit float: the LV2 side
// of the cross-processor checks, where the same file rendered by the x86-64
// and the aarch64 builds of bundle and harness must come out the same.
//
//     sorvane_lv2_render BUNDLE INPUT.wav OUTPUT.wav [--block N] [--SYMBOL VALUE]...
//
// Each --SYMBOL VALUE sets one of the plug-in's controls in its own units
// (--drive 85 --input 3) with the first block; the rest keep their defaults.
// Blocks are 512 frames unless --block says otherwise.

#include "Lv2Host.h"
#include "WavFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
    int fail (const std::string& message)
    {
        std::fprintf (stderr, "sorvane_lv2_render: %s\n", message.c_str());
        return 1;
    }
}

int main (int argc, char* argv[])
{
    if (argc < 4 || (argc - 4) % 2 != 0)
    {
        std::fprintf (stderr, "usage: %s BUNDLE INPUT.wav OUTPUT.wav [--block N] [--SYMBOL VALUE]...\n", argv[0]);
        return 2;
    }

    int blockLength = 512;
    std::vector<std::pair<std::string, float>> settings;

    for (int i = 4; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];

        if (option.rfind ("--", 0) != 0)
            return fail ("expected --SYMBOL VALUE, got " + option);

        if (option == "--block")
            blockLength = std::atoi (argv[i + 1]);
        else
            settings.emplace_back (option.substr (2), std::strtof (argv[i + 1], nullptr));
    }

    std::string error;
    crossarch::Audio input;

    if (! crossarch::readWav (argv[2], input, error))
        return fail (error);

    auto world = sorvane::host::Lv2World::loadBundle (argv[1], error);

    if (world == nullptr)
        return fail (error);

    // The bundle's plug-in for this many channels (Sorvane.lv2 holds a stereo
    // and a mono one), as a host picks it for the track.
    const auto channels = (int) input.channels.size();
    std::unique_ptr<sorvane::host::Lv2Plugin> plugin;

    for (const auto& uri : world->pluginUris())
    {
        auto candidate = world->instantiate (uri, input.sampleRate, blockLength, error);

        if (candidate == nullptr)
            return fail (error);

        if (candidate->numAudioInputs() == channels)
        {
            plugin = std::move (candidate);
            break;
        }
    }

    if (plugin == nullptr)
        return fail (std::string (argv[1]) + " has no plug-in for " + std::to_string (channels) + " channels");

    for (const auto& [symbol, value] : settings)
        if (! plugin->setValue (symbol, value))
            return fail ("the plug-in has no control " + symbol);

    plugin->activate();

    crossarch::Audio output { input.sampleRate, std::vector<std::vector<float>> (input.channels.size(), std::vector<float> (input.length())) };
    std::vector<const float*> in ((size_t) channels);
    std::vector<float*> out ((size_t) channels);

    for (size_t done = 0; done < input.length();)
    {
        const auto n = std::min ((size_t) blockLength, input.length() - done);

        for (size_t c = 0; c < (size_t) channels; ++c)
        {
            in[c] = input.channels[c].data() + done;
            out[c] = output.channels[c].data() + done;
        }

        if (! plugin->process (in.data(), out.data(), channels, (int) n, error))
            return fail (error);

        done += n;
    }

    plugin->deactivate();

    if (! crossarch::writeFloatWav (argv[3], output, error))
        return fail (error);

    return 0;
}

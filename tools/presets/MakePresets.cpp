// sorvane-presets: makes the factory presets (presets/factory-presets.tsv)
// into .vstpreset files, from the built VST3 bundle itself: each preset's
// values are set on a running instance, and the state that instance saves is
// what the file holds.
//
//   sorvane-presets --vst3 Sorvane.vst3 --vst3-out DIR
//
// writes DIR/<name>.vstpreset for every preset. The LV2 presets hold port
// values, which need no plug-in to write: cmake/Lv2Bundle.cmake writes them.

#include "PluginHost.h"
#include "Settings.h"
#include "VstPresetFile.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
    namespace fs = std::filesystem;
    using sorvane::FactoryPreset;

    bool fail (const std::string& message)
    {
        std::fprintf (stderr, "sorvane-presets: %s\n", message.c_str());
        return false;
    }

    bool writeFile (const fs::path& path, const std::string& text)
    {
        std::ofstream out (path, std::ios::binary | std::ios::trunc);
        out << text;
        return out.good() || fail ("cannot write " + path.string());
    }

    //==========================================================================
    bool makeVst3Presets (const fs::path& bundle, const fs::path& outputDirectory)
    {
        std::string error;
        const auto classId = sorvane::presets::processorClassId (bundle.string(), error);

        if (! classId.has_value())
            return fail (error);

        juce::String loadError;
        auto plugin = sorvane::host::loadVST3 (juce::File (bundle.string()), 48000.0, 512, loadError);

        if (plugin == nullptr)
            return fail (loadError.toStdString());

        fs::create_directories (outputDirectory);

        for (const auto& preset : sorvane::factoryPresets)
        {
            if (juce::String missing; ! sorvane::tools::applySettings (*plugin, sorvane::tools::Settings::of (preset), missing))
                return fail ("the VST3 has " + missing.toStdString());

            const auto state = sorvane::host::getComponentState (*plugin);
            const auto* bytes = static_cast<const std::uint8_t*> (state.getData());
            sorvane::presets::VstPreset file { *classId, { bytes, bytes + state.getSize() }, {} };
            const auto data = sorvane::presets::writeVstPreset (file);

            if (! writeFile (outputDirectory / (std::string (preset.name) + ".vstpreset"),
                             std::string (data.begin(), data.end())))
                return false;
        }

        return true;
    }

}

int main (int argc, char* argv[])
{
    fs::path vst3, vst3Output;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];

        if (option == "--vst3")            vst3 = argv[i + 1];
        else if (option == "--vst3-out")   vst3Output = argv[i + 1];
        else                               return fail ("unknown option " + option), 2;
    }

    if (argc % 2 == 0 || vst3.empty() || vst3Output.empty())
    {
        std::fprintf (stderr, "usage: sorvane-presets --vst3 BUNDLE --vst3-out DIR\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    return makeVst3Presets (vst3, vst3Output) ? 0 : 1;
}

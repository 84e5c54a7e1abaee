// sorvane-presets: makes the factory presets (presets/factory-presets.tsv)
// into the files hosts read, from the built bundles themselves: each preset's
// values are set on a running instance, and the state that instance saves is
// what the file holds.
//
//   sorvane-presets --vst3 Sorvane.vst3 --vst3-out DIR --lv2 Sorvane.lv2
//
// writes DIR/<name>.vstpreset for every preset, and presets.ttl into the LV2
// bundle with an entry for each preset in its manifest.ttl (replacing the
// entries a previous run added, so it can run after every build).

#include "Lv2Host.h"
#include "PluginHost.h"
#include "PresetNames.h"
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

    const char* const pluginUri = "https://sorvane.audio/plugins/sorvane";
    const char* const manifestMarker = "# Factory presets, added by sorvane-presets.";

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

    //==========================================================================
    bool makeLv2Presets (const fs::path& bundle)
    {
        std::string error;
        auto world = sorvane::host::Lv2World::loadBundle (bundle.string(), error);
        auto plugin = world != nullptr ? world->instantiate (pluginUri, 48000.0, 512, error) : nullptr;

        if (plugin == nullptr)
            return fail (error);

        plugin->activate();
        std::vector<float> silence (512 * 2, 0.0f);
        const float* inputs[] { silence.data(), silence.data() + 512 };
        std::vector<float> output (512 * 2);
        float* outputs[] { output.data(), output.data() + 512 };

        std::ostringstream presets, manifest, declarations;
        presets << "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
                   "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                   "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                   "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                   "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                   "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n";

        bool declared = false;

        manifest << manifestMarker << "\n";

        for (const auto& preset : sorvane::factoryPresets)
        {
            for (std::size_t i = 0; i < sorvane::numParameters; ++i)
                if (! plugin->setValue (sorvane::parameterInfos[i].id, preset.values[i]))
                    return fail (std::string ("the LV2 has no parameter ") + sorvane::parameterInfos[i].id);

            // The values reach the plug-in with a run.
            sorvane::host::Lv2State state;

            if (! plugin->process (inputs, outputs, 2, 512, error) || ! plugin->saveState (state, error))
                return fail (error);

            const auto uri = std::string (pluginUri) + "/presets/" + sorvane::presets::uriNameOf (preset.name);

            presets << "\n<" << uri << ">\n"
                       "\ta pset:Preset ;\n"
                       "\tlv2:appliesTo <" << pluginUri << "> ;\n"
                       "\trdfs:label \"" << preset.name << "\" ;\n"
                       "\trdfs:comment \"" << preset.purpose << "\" ;\n"
                       "\tstate:state [\n";

            for (const auto& property : state)
            {
                // The plug-in keeps its state as one string (base64 text,
                // which needs no escaping in turtle).
                if (property.type != "http://lv2plug.in/ns/ext/atom#String")
                    return fail ("the LV2 saved a property of type " + property.type + ", not a string");

                std::string text (property.value.begin(), property.value.end());
                text.erase (text.find ('\0') == std::string::npos ? text.size() : text.find ('\0'));
                presets << "\t\t<" << property.key << "> \"" << text << "\" ;\n";

                // Said once what the property is, as lv2_validate asks.
                if (! declared)
                {
                    declarations << "\n<" << property.key << ">\n"
                                    "\ta rdf:Property ;\n"
                                    "\trdfs:label \"State\" ;\n"
                                    "\trdfs:range atom:String .\n";
                    declared = true;
                }
            }

            presets << "\t] .\n";

            manifest << "\n<" << uri << ">\n"
                        "\ta pset:Preset ;\n"
                        "\tlv2:appliesTo <" << pluginUri << "> ;\n"
                        "\trdfs:seeAlso <presets.ttl> .\n";
        }

        // JUCE's manifest, without what an earlier run added.
        const auto manifestPath = bundle / "manifest.ttl";
        std::ifstream in (manifestPath, std::ios::binary);
        std::string existing ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());

        if (existing.empty())
            return fail ("no manifest.ttl in " + bundle.string());

        if (const auto marker = existing.find (manifestMarker); marker != std::string::npos)
            existing.erase (marker);

        if (! existing.empty() && existing.back() != '\n')
            existing += '\n';

        return writeFile (bundle / "presets.ttl", presets.str() + declarations.str())
            && writeFile (manifestPath, existing + "\n" + manifest.str());
    }
}

int main (int argc, char* argv[])
{
    fs::path vst3, vst3Output, lv2;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];

        if (option == "--vst3")            vst3 = argv[i + 1];
        else if (option == "--vst3-out")   vst3Output = argv[i + 1];
        else if (option == "--lv2")        lv2 = argv[i + 1];
        else                               return fail ("unknown option " + option), 2;
    }

    if (argc % 2 == 0 || (vst3.empty() != vst3Output.empty()) || (vst3.empty() && lv2.empty()))
    {
        std::fprintf (stderr, "usage: sorvane-presets [--vst3 BUNDLE --vst3-out DIR] [--lv2 BUNDLE]\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const auto ok = (vst3.empty() || makeVst3Presets (vst3, vst3Output))
                 && (lv2.empty() || makeLv2Presets (lv2));
    return ok ? 0 : 1;
}

// The factory presets as hosts find them: the .vstpreset files the build makes
// with the VST3 bundle, and the LV2 presets it adds to the LV2 bundle. Each is
// read the way a host reads it and must give the values in the preset table.
// The Windows build runs the VST3 cases on the files the Linux build made,
// when it has one to compare with (tests/CMakeLists.txt): a state saved on one
// system restores on the other.

#include "PluginHost.h"
#include "PresetNames.h"
#include "VstPresetFile.h"

#if ! defined (_WIN32)
 #include "Lv2Host.h"   // the LV2 is Linux's
#endif

#include <FactoryPresets.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace
{
    namespace fs = std::filesystem;
    using sorvane::FactoryPreset;

    // Each parameter of a preset as the bundles know it: its symbol (the LV2
    // port and the VST3 parameter go by the same word) and range, so that a
    // preset's value can be found on either.
    struct PresetValue
    {
        const char* symbol;
        float start, end;
        std::size_t column;   // in the preset table's values

        float of (const FactoryPreset& preset) const    { return preset.values[column]; }
    };

    constexpr PresetValue presetValues[] {
        { "drive",   0.0f, 100.0f, 0 },
        { "tone",    0.0f, 100.0f, 1 },
        { "input", -24.0f,  24.0f, 2 },
        { "mix",     0.0f, 100.0f, 3 },
        { "output", -24.0f,  24.0f, 4 },
    };

    sorvane::presets::Bytes readFile (const fs::path& path)
    {
        std::ifstream in (path, std::ios::binary);
        return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    }
}

TEST (FactoryPresetFiles, EveryVstPresetLoadsTheTablesValuesIntoTheBundle)
{
    std::string error;
    const auto classId = sorvane::presets::processorClassId (SORVANE_VST3_BUNDLE, error);
    ASSERT_TRUE (classId.has_value()) << error;

    juce::String loadError;
    auto plugin = sorvane::host::loadVST3 (juce::File (SORVANE_VST3_BUNDLE), 48000.0, 512, loadError);
    ASSERT_NE (plugin, nullptr) << loadError;

    const fs::path directory (SORVANE_VST3_PRESET_DIR);
    int files = 0;

    for (const auto& entry : fs::directory_iterator (directory))
        files += entry.path().extension() == ".vstpreset" ? 1 : 0;

    EXPECT_EQ (files, (int) std::size (sorvane::factoryPresets)) << "one file per preset, nothing else";

    for (const auto& preset : sorvane::factoryPresets)
    {
        SCOPED_TRACE (preset.name);
        const auto file = readFile (directory / (std::string (preset.name) + ".vstpreset"));
        const auto parsed = sorvane::presets::readVstPreset (file, error);
        ASSERT_TRUE (parsed.has_value()) << error;
        EXPECT_EQ (parsed->classId, *classId);

        // Start from elsewhere, so that every value has to come from the file.
        for (const auto& value : presetValues)
            sorvane::host::findParameter (*plugin, value.symbol)->setValueNotifyingHost (0.5f);

        sorvane::host::setComponentState (*plugin, parsed->componentState.data(), parsed->componentState.size());

        for (const auto& value : presetValues)
        {
            const auto normalised = sorvane::host::findParameter (*plugin, value.symbol)->getValue();
            EXPECT_NEAR (value.start + normalised * (value.end - value.start), value.of (preset), 0.005f) << value.symbol;
        }
    }
}

TEST (FactoryPresetFiles, ADamagedVstPresetIsNotTakenForOne)
{
    const auto& preset = sorvane::factoryPresets[0];
    const auto good = readFile (fs::path (SORVANE_VST3_PRESET_DIR) / (std::string (preset.name) + ".vstpreset"));
    std::string error;
    ASSERT_TRUE (sorvane::presets::readVstPreset (good, error).has_value()) << error;

    auto badMagic = good;
    badMagic[0] = 'X';
    auto cut = good;
    cut.resize (good.size() - 7);
    auto listOutside = good;
    listOutside[40] = 0xff;

    for (const auto* bad : { &badMagic, &cut, &listOutside })
        EXPECT_FALSE (sorvane::presets::readVstPreset (*bad, error).has_value());
}

#if ! defined (_WIN32)
// Applied through lilv, as Ardour and Carla apply an LV2 preset, each must
// sound exactly like the same values set one by one.
TEST (FactoryPresetFiles, EveryLv2PresetIsListedAndGivesTheTablesValues)
{
    using namespace sorvane::host;
    std::string error;
    auto world = Lv2World::loadBundle (SORVANE_LV2_BUNDLE, error);
    ASSERT_NE (world, nullptr) << error;

    const std::string pluginUri = "https://sorvane.audio/plugins/sorvane";
    constexpr int blockSize = 512;
    std::vector<float> noise (2 * blockSize);
    juce::Random random (3);

    for (auto& sample : noise)
        sample = 0.5f * (random.nextFloat() * 2.0f - 1.0f);

    // A few blocks of noise through an instance; the last block's output.
    const auto render = [&] (Lv2Plugin& plugin)
    {
        std::vector<float> out (2 * blockSize);
        const float* inputs[] { noise.data(), noise.data() + blockSize };
        float* outputs[] { out.data(), out.data() + blockSize };

        for (int block = 0; block < 8; ++block)
            EXPECT_TRUE (plugin.process (inputs, outputs, 2, blockSize, error)) << error;

        return out;
    };

    for (const auto& preset : sorvane::factoryPresets)
    {
        SCOPED_TRACE (preset.name);
        auto fromPreset = world->instantiate (pluginUri, 48000.0, blockSize, error);
        auto bySettings = world->instantiate (pluginUri, 48000.0, blockSize, error);
        ASSERT_TRUE (fromPreset != nullptr && bySettings != nullptr) << error;

        const auto presets = fromPreset->presets();
        const auto uri = pluginUri + "/presets/" + sorvane::presets::uriNameOf (preset.name);
        const auto listed = std::find_if (presets.begin(), presets.end(), [&] (const Lv2Preset& p) { return p.uri == uri; });
        ASSERT_NE (listed, presets.end()) << uri;
        EXPECT_EQ (listed->label, preset.name);

        fromPreset->activate();
        bySettings->activate();
        ASSERT_TRUE (fromPreset->applyPreset (uri, error)) << error;

        for (const auto& value : presetValues)
            ASSERT_TRUE (bySettings->setValue (value.symbol, value.of (preset)));

        EXPECT_EQ (render (*fromPreset), render (*bySettings));
    }
}
#endif

#pragma once

// The built Sorvane.vst3, loaded as a host loads it, for every test that
// hosts it.

#include "PluginHost.h"

#include <gtest/gtest.h>

namespace sorvane::test
{
    inline juce::File vst3Bundle()   { return juce::File (SORVANE_VST3_BUNDLE); }

    // Loaded, or nullptr with a test failure saying why.
    inline std::unique_ptr<juce::AudioPluginInstance> loadSorvane (double rate = 48000.0, int blockSize = 512)
    {
        juce::String error;
        auto plugin = sorvane::host::loadVST3 (vst3Bundle(), rate, blockSize, error);
        EXPECT_NE (plugin, nullptr) << error;
        return plugin;
    }

    inline juce::MemoryBlock saveState (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock block;
        plugin.getStateInformation (block);
        return block;
    }

    // Loaded, laid out for mono or stereo and prepared, as a host has it
    // before its first block; or nullptr with a test failure saying why.
    inline std::unique_ptr<juce::AudioPluginInstance> loadPrepared (double rate, int blockSize, int channels)
    {
        auto plugin = loadSorvane (rate, blockSize);

        if (plugin == nullptr)
            return nullptr;

        if (! sorvane::host::setChannels (*plugin, channels))
        {
            ADD_FAILURE() << "the layout for " << channels << " channel(s) was refused";
            return nullptr;
        }

        plugin->prepareToPlay (rate, blockSize);
        return plugin;
    }
}

// A test with one instance, loaded at 48 kHz for blocks of 512.
class HostedSorvane : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plugin = sorvane::test::loadSorvane();
        ASSERT_NE (plugin, nullptr);
    }

    void TearDown() override     { plugin.reset(); }

    juce::AudioProcessorParameter& parameter (const juce::String& name)
    {
        auto* p = sorvane::host::findParameter (*plugin, name);
        EXPECT_NE (p, nullptr) << name;
        return *p;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

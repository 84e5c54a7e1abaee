#pragma once

#include "PluginHost.h"

#include <gtest/gtest.h>

// The built Sorvane.vst3, loaded as a host loads it.
class HostedSorvane : public ::testing::Test
{
protected:
    static juce::File bundle()   { return juce::File (SORVANE_VST3_BUNDLE); }

    void SetUp() override
    {
        juce::String error;
        plugin = sorvane::host::loadVST3 (bundle(), 48000.0, 512, error);
        ASSERT_NE (plugin, nullptr) << error;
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

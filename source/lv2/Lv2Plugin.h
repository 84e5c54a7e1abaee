#pragma once

// Sorvane as an LV2 plug-in: the processor behind plain LV2 ports, asking
// nothing of the host. Two plug-ins share the binary, stereo and mono, each
// laid out as
//
//     audio inputs, audio outputs, the parameters in table order, enabled
//
// (cmake/Lv2Bundle.cmake writes the same layout into the bundle's turtle).
// The parameters are control ports: the host's value is the one value, and
// the processor's parameter follows it, snapped to its step. The editor, the
// LV2 UI, writes the ports through the host like any other control.

#include <juce_audio_processors/juce_audio_processors.h>

#include <ParameterTable.h>

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <memory>

namespace sorvane::lv2
{
    // Where a plug-in with this many channels has each port.
    struct PortLayout
    {
        int channels;

        uint32_t audioInput (int channel) const noexcept    { return (uint32_t) channel; }
        uint32_t audioOutput (int channel) const noexcept   { return (uint32_t) (channels + channel); }
        uint32_t parameter (size_t index) const noexcept    { return (uint32_t) (2 * channels) + (uint32_t) index; }
        uint32_t enabled() const noexcept                   { return parameter (numParameters); }
        uint32_t numPorts() const noexcept                  { return enabled() + 1; }
    };

    // The processor's parameters in the table's order.
    using ParameterList = std::array<juce::RangedAudioParameter*, numParameters>;
    ParameterList findParameters (juce::AudioProcessor&);

    // Sets a parameter to a value in its own unit as a host change: the
    // parameter clamps and snaps it, and its listeners (the editor) hear of it.
    void setFromHost (juce::RangedAudioParameter&, float value);

    class Instance
    {
    public:
        Instance (int channels, double sampleRate, const LV2_Feature* const* features);
        ~Instance();

        void connect (uint32_t port, void* data) noexcept;
        void activate();
        void run (uint32_t frames) noexcept;

        LV2_State_Status save (LV2_State_Store_Function, LV2_State_Handle);
        LV2_State_Status restore (LV2_State_Retrieve_Function, LV2_State_Handle);

        juce::AudioProcessor& processor() noexcept           { return *plugin; }
        const ParameterList& parameters() const noexcept     { return parameterList; }
        const PortLayout layout;

    private:
        void takeControls() noexcept;
        void process (uint32_t start, int length) noexcept;

        // A JUCE instance on Linux runs JUCE's message loop on a thread of its
        // own until a UI lets the host drive it (see Lv2Ui.cpp).
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        struct MessageLoop;
        std::unique_ptr<MessageLoop> messageLoop;

        std::unique_ptr<juce::AudioProcessor> plugin;
        ParameterList parameterList;
        double rate;
        int maxBlock;

        std::array<const float*, 2> audioIn {};
        std::array<float*, 2> audioOut {};
        std::array<const float*, numParameters> controls {};
        const float* enabled = nullptr;

        // The control values last taken, to follow only what the host
        // changes: a restored state stands until the host moves a control.
        std::array<float, numParameters> lastControls {};
        std::atomic<bool> adoptControls { false };

        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer noMidi;

        // 0 when the host gives no urid:map: then there is no state.
        LV2_URID stateKey = 0, stringType = 0;
    };
}

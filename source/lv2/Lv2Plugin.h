#pragma once

// Sorvane as an LV2 plug-in: the processor behind plain LV2 ports, asking
// nothing of the host. Two plug-ins share the binary, stereo and mono, each
// laid out as
//
//     audio inputs, audio outputs, the parameters in table order, enabled
//
// (cmake/Lv2Bundle.cmake writes the same layout into the bundle's turtle).
// The parameters are control ports, and the host's values are what plays:
// run() hands them to the processor, snapped to the parameters' steps. The
// processor's parameter objects only serve the editor, the LV2 UI, which
// shows the host's values and writes the user's own changes to the host like
// any other control.

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/PluginProcessor.h"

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

    // Marks the calling thread, while it lives, as applying values the host
    // owns (its controls, a restored state) to the processor's parameters.
    // The UI hears every change of a parameter and writes to the host only
    // those made without one, by the user.
    class HostChange
    {
    public:
        HostChange() noexcept : previous (active)   { active = true; }
        ~HostChange()                               { active = previous; }

        static bool isActive() noexcept             { return active; }

        HostChange (const HostChange&) = delete;
        HostChange& operator= (const HostChange&) = delete;

    private:
        const bool previous;
        static thread_local bool active;
    };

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

        SorvaneAudioProcessor& processor() noexcept          { return *plugin; }
        const ParameterList& parameters() const noexcept     { return parameterList; }
        const PortLayout layout;

        // What the processor plays for a parameter, in its own unit.
        float valuePlaying (size_t index) const noexcept     { return playing[index].load (std::memory_order_relaxed); }

        // Whether that is still a value from a restored 1.3.0 state, which
        // the host's control does not show: hosts kept no control values for
        // those sessions, so theirs are defaults until the user moves them.
        bool isHeldFromState (size_t index) const noexcept   { return heldFromState[index].load (std::memory_order_relaxed); }

    private:
        void takeControls() noexcept;
        void process (uint32_t start, int length, float processedTarget) noexcept;
        float snapped (size_t index, float value) const noexcept;

        // A JUCE instance on Linux runs JUCE's message loop on a thread of its
        // own until a UI lets the host drive it (see Lv2Ui.cpp).
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        struct MessageLoop;
        std::unique_ptr<MessageLoop> messageLoop;

        // What the processor reads at every block, one cell per parameter.
        std::array<std::atomic<float>, numParameters> playing;
        std::array<std::atomic<bool>, numParameters> heldFromState {};

        std::unique_ptr<SorvaneAudioProcessor> plugin;
        ParameterList parameterList;
        double rate;
        int maxBlock;

        std::array<const float*, 2> audioIn {};
        std::array<float*, 2> audioOut {};
        std::array<const float*, numParameters> controls {};
        const float* enabled = nullptr;

        // The control values last taken, to follow only what the host
        // changes: after a 1.3.0 state, the controls it names count from the
        // values they next hold.
        std::array<float, numParameters> lastControls {};
        std::atomic<bool> controlsBehindState { false };

        // The host's bypass fades between the processed signal and the
        // untouched input over bypassFadeSeconds, with the processor running
        // throughout, so that it comes back with its filters in step with the
        // signal. 1 is processed, 0 bypassed.
        static constexpr double bypassFadeSeconds = 0.005;
        float processedGain = 1.0f;
        float processedGainStep;
        bool justActivated = true;

        juce::AudioBuffer<float> buffer, dryBuffer;
        juce::MidiBuffer noMidi;

        // 0 when the host gives no urid:map: then there is no state.
        LV2_URID stateKey = 0, stringType = 0;
    };
}

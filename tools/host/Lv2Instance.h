#pragma once

// What one running instance holds: the lilv instance, its ports and the host's
// buffers behind them, its controls, and the features it was made with.

#include "Lv2Features.h"
#include "Lv2Host.h"
#include "Lv2World.h"

#include <lilv/lilv.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::host
{
    struct Lv2Plugin::Impl
    {
        enum class PortType { audioIn, audioOut, controlIn, controlOut, unsupported };

        struct Port
        {
            PortType type = PortType::unsupported;
            std::string symbol;
            std::vector<float> spare; // for audio ports: where they point when the host has no buffer for them
        };

        // The instance, with its fixed ports connected; nullptr, and why, when
        // the plug-in cannot be made or refuses.
        static std::unique_ptr<Impl> create (std::shared_ptr<Lv2World::Impl>, const LilvPlugin*, const std::string& uri,
                                             double sampleRate, int maxBlockLength, Lv2FeatureSet, std::string& errorMessage);

        Impl (std::shared_ptr<Lv2World::Impl>, const LilvPlugin*, const std::string& uri, double sampleRate, int maxBlockLength);
        ~Impl();

        Impl (const Impl&) = delete;
        Impl& operator= (const Impl&) = delete;

        bool readPorts (std::string& errorMessage);
        void connectFixedPorts();
        void connectAudio (const float* const* inputs, float* const* outputs, int channels);

        // Hands a state (a preset, a saved session) to the instance: its
        // port values to the input control ports, its properties to the
        // plug-in's state interface.
        void restore (const LilvState*);

        const std::shared_ptr<Lv2World::Impl> world;
        const LilvPlugin* const plugin;
        const std::string uri;
        const double rate;
        const int maxBlock;

        LilvInstance* instance = nullptr;
        bool active = false;

        std::vector<Port> ports;
        std::vector<int> audioInputs, audioOutputs;
        std::vector<float> controlValues;        // one per port, for the control ports to point at
        std::vector<Lv2Control> controls;

        const HostUrids idOf;
        std::optional<HostFeatures> features;
    };
}

// Making an instance and running it: its ports read from the turtle and
// connected to the host's buffers, activation, audio runs, and the values the
// host sets and reads.

#include "Lv2Instance.h"
#include "Lv2Lilv.h"

#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvane::host
{
    namespace
    {
        using PortType = Lv2Plugin::Impl::PortType;
    }

    // Each step depends on the one before it: the ports must be read before anything else, the
    // features must exist before lilv_plugin_instantiate is given them, and the ports can only be
    // connected once there is an instance. If any step fails, the caller gets nullptr and the
    // message. The half-built Impl is then destroyed, and its destructor frees nothing because
    // instance is still null.
    std::unique_ptr<Lv2Plugin::Impl> Lv2Plugin::Impl::create (std::shared_ptr<Lv2World::Impl> world, const LilvPlugin* plugin,
                                                              const std::string& uri, double sampleRate, int maxBlockLength,
                                                              Lv2FeatureSet featureSet, std::string& errorMessage)
    {
        auto s = std::make_unique<Impl> (std::move (world), plugin, uri, sampleRate, maxBlockLength);

        if (! s->readPorts (errorMessage))
            return nullptr;

        // The features are built on the world's shared URID table, so this instance and every
        // other instance of the world agree on the IDs. They are stored in the Impl, which keeps
        // them alive for as long as the instance that was handed them.
        s->features.emplace (s->world->urids, sampleRate, maxBlockLength, featureSet);

        // A non-empty result names the features the plug-in requires but the chosen set does not
        // offer. In that case instantiation is never attempted.
        if (const auto missing = s->features->missingFrom (plugin); ! missing.empty())
        {
            errorMessage = "the plug-in requires features this host does not offer: " + missing;
            return nullptr;
        }

        // lilv_plugin_instantiate returns null when the plug-in's instantiate fails. The sample
        // rate and block length are put into the message because they are what this host asked
        // for.
        s->instance = lilv_plugin_instantiate (plugin, sampleRate, s->features->get());

        if (s->instance == nullptr)
        {
            errorMessage = "the plug-in refused to instantiate at " + std::to_string (sampleRate) + " Hz, blocks up to "
                           + std::to_string (maxBlockLength);
            return nullptr;
        }

        // Every port gets a pointer before the first run, so that no connected port is still unset
        // when run is called.
        s->connectFixedPorts();
        return s;
    }

    Lv2Plugin::Impl::Impl (std::shared_ptr<Lv2World::Impl> w, const LilvPlugin* p, const std::string& u,
                           double sampleRate, int maxBlockLength)
        : world (std::move (w)), plugin (p), uri (u), rate (sampleRate), maxBlock (maxBlockLength),
          idOf (mapHostUrids (world->urids))
    {
    }

    // An active instance is deactivated before it is freed, so the plug-in always sees deactivate
    // before cleanup, whatever state the owner left it in.
    Lv2Plugin::Impl::~Impl()
    {
        if (instance != nullptr)
        {
            if (active)
                lilv_instance_deactivate (instance);

            lilv_instance_free (instance);
        }
    }

    // Sorts each port into audio or control, input or output, and sets up its host-side storage.
    // It fails on the first unsupported port that is not lv2:connectionOptional. lilv fills the
    // three range arrays in one call and writes NaN where the turtle gives no value, which is why
    // NaN is checked below.
    bool Lv2Plugin::Impl::readPorts (std::string& errorMessage)
    {
        auto* w = world->world;
        const auto inputClass = uriNode (w, LV2_CORE__InputPort), outputClass = uriNode (w, LV2_CORE__OutputPort),
                   audioClass = uriNode (w, LV2_CORE__AudioPort), controlClass = uriNode (w, LV2_CORE__ControlPort),
                   optional = uriNode (w, LV2_CORE__connectionOptional);

        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        std::vector<float> minimums (numPorts), maximums (numPorts), defaults (numPorts);
        lilv_plugin_get_port_ranges_float (plugin, minimums.data(), maximums.data(), defaults.data());

        ports.resize (numPorts);
        // There is one value slot per port, indexed by port index rather than by control order.
        // connectFixedPorts points control ports at these slots, so the vector must not be resized
        // after connection.
        controlValues.assign (numPorts, 0.0f);

        for (uint32_t index = 0; index < numPorts; ++index)
        {
            const auto* lilvPort = lilv_plugin_get_port_by_index (plugin, index);
            auto& port = ports[index];
            port.symbol = asString (lilv_port_get_symbol (plugin, lilvPort));

            const auto isInput = lilv_port_is_a (plugin, lilvPort, inputClass);
            const auto isOutput = lilv_port_is_a (plugin, lilvPort, outputClass);

            // A port that claims to be both an input and an output, or neither, gets no buffer at
            // all.
            if (isInput == isOutput)
                port.type = PortType::unsupported;
            else if (lilv_port_is_a (plugin, lilvPort, audioClass))
                port.type = isInput ? PortType::audioIn : PortType::audioOut;
            else if (lilv_port_is_a (plugin, lilvPort, controlClass))
                port.type = isInput ? PortType::controlIn : PortType::controlOut;

            switch (port.type)
            {
                case PortType::audioIn:
                case PortType::audioOut:
                    (port.type == PortType::audioIn ? audioInputs : audioOutputs).push_back ((int) index);
                    // The spare buffer holds maxBlock zeros. Audio ports are connected to it until
                    // the first run, and outputs beyond the channels given keep writing into it.
                    port.spare.assign ((size_t) maxBlock, 0.0f);
                    break;

                case PortType::controlIn:
                case PortType::controlOut:
                {
                    Lv2Control control;
                    control.kind = port.type == PortType::controlIn ? Lv2Control::Kind::inputPort : Lv2Control::Kind::outputPort;
                    control.symbol = port.symbol;
                    control.portIndex = (int) index;

                    const Node name (lilv_port_get_name (plugin, lilvPort));
                    control.label = asString (name);
                    control.minimum = minimums[index];
                    control.maximum = maximums[index];
                    control.defaultValue = defaults[index];

                    // An input starts at its default (in its range, if it has one); an
                    // output reads NaN until the plug-in has written to it.
                    const auto start = std::isnan (control.defaultValue) ? 0.0f : control.defaultValue;

                    // With a default of 5 and a range of 0 to 1, an input starts at 1. With no
                    // default, it starts at 0. If either bound is NaN, the start value is kept
                    // unclamped. An output starts at NaN, whatever its default.
                    if (port.type == PortType::controlOut)
                        controlValues[index] = std::numeric_limits<float>::quiet_NaN();
                    else if (std::isnan (control.minimum) || std::isnan (control.maximum))
                        controlValues[index] = start;
                    else
                        controlValues[index] = std::clamp (start, control.minimum, control.maximum);
                    // The loop runs over ascending indices, so controls stays in port index order.
                    controls.push_back (control);
                    break;
                }

                case PortType::unsupported:
                    // An optional port of an unsupported kind is accepted and left with a null
                    // connection by connectFixedPorts.
                    if (! lilv_port_has_property (plugin, lilvPort, optional))
                    {
                        errorMessage = "port " + std::to_string (index) + " (\"" + port.symbol
                                       + "\") is of a kind this host does not connect, and not optional";
                        return false;
                    }

                    break;
            }
        }

        return true;
    }

    // Control ports point at the host's values for good; audio ports are
    // connected at every run, to the buffers of that run.
    void Lv2Plugin::Impl::connectFixedPorts()
    {
        // Unsupported ports are explicitly connected to nullptr, which is how LV2 marks an
        // optional port as unused.
        for (size_t index = 0; index < ports.size(); ++index)
        {
            auto& port = ports[index];
            void* data = nullptr;

            switch (port.type)
            {
                case PortType::controlIn:
                case PortType::controlOut:   data = &controlValues[index]; break;
                case PortType::audioIn:
                case PortType::audioOut:     data = port.spare.data(); break;
                case PortType::unsupported:  break;
            }

            lilv_instance_connect_port (instance, (uint32_t) index, data);
        }
    }

    // With fewer channels than ports, the inputs repeat the channels given and
    // the surplus outputs go to the ports' spare buffers.
    void Lv2Plugin::Impl::connectAudio (const float* const* inputs, float* const* outputs, int channels)
    {
        // Take a plug-in with two inputs and two outputs, run with one channel. Both input ports
        // read inputs[0]. Output 0 writes to outputs[0], and output 1 writes to its spare buffer.
        // This is also the step that reconnects an audio port after disconnect.
        for (size_t k = 0; k < audioInputs.size(); ++k)
            lilv_instance_connect_port (instance, (uint32_t) audioInputs[k], const_cast<float*> (inputs[k % (size_t) channels]));

        for (size_t k = 0; k < audioOutputs.size(); ++k)
            lilv_instance_connect_port (instance, (uint32_t) audioOutputs[k],
                                        k < (size_t) channels ? outputs[k] : ports[(size_t) audioOutputs[k]].spare.data());
    }

    //==============================================================================
    Lv2Plugin::Lv2Plugin (std::unique_ptr<Impl> i) : impl (std::move (i)) {}
    Lv2Plugin::~Lv2Plugin() = default;

    const std::string& Lv2Plugin::uri() const   { return impl->uri; }
    double Lv2Plugin::sampleRate() const        { return impl->rate; }
    int Lv2Plugin::maxBlockLength() const       { return impl->maxBlock; }
    int Lv2Plugin::numAudioInputs() const       { return (int) impl->audioInputs.size(); }
    int Lv2Plugin::numAudioOutputs() const      { return (int) impl->audioOutputs.size(); }
    bool Lv2Plugin::isActive() const            { return impl->active; }
    // The handle comes from lilv on every call; nothing is cached here.
    void* Lv2Plugin::handle() const             { return lilv_instance_get_handle (impl->instance); }

    // The active flag keeps activate idempotent, so a second call does not activate the plug-in
    // again without a deactivate in between.
    void Lv2Plugin::activate()
    {
        if (! impl->active)
            lilv_instance_activate (impl->instance);

        impl->active = true;
    }

    void Lv2Plugin::deactivate()
    {
        if (impl->active)
            lilv_instance_deactivate (impl->instance);

        impl->active = false;
    }

    // The checks run in a fixed order: active, then the frame count, then the channel count. Only
    // a run that passes all three reaches the plug-in, so the promise of 1 to maxBlock frames
    // holds.
    bool Lv2Plugin::process (const float* const* inputs, float* const* outputs,
                             int channels, int numSamples, std::string& errorMessage)
    {
        auto& s = *impl;

        if (! s.active)
        {
            errorMessage = "the plug-in is not active";
            return false;
        }

        if (numSamples < 1 || numSamples > s.maxBlock)
        {
            errorMessage = "a run of " + std::to_string (numSamples) + " frames: the plug-in was promised 1 to "
                           + std::to_string (s.maxBlock);
            return false;
        }

        // Channels are bounded by the wider side. A plug-in with one input and two outputs accepts
        // one or two channels. A plug-in with no audio ports has widest 0 and refuses every run.
        const auto widest = (int) std::max (s.audioInputs.size(), s.audioOutputs.size());

        if (channels < 1 || channels > widest)
        {
            errorMessage = std::to_string (channels) + " channels for a plug-in with " + std::to_string (s.audioInputs.size())
                           + " audio inputs and " + std::to_string (s.audioOutputs.size()) + " outputs";
            return false;
        }

        s.connectAudio (inputs, outputs, channels);
        lilv_instance_run (s.instance, (uint32_t) numSamples);
        return true;
    }

    const std::vector<Lv2Control>& Lv2Plugin::controls() const   { return impl->controls; }

    // A linear search that returns the first match. The pointer points into controls, which is
    // filled only while the ports are read.
    const Lv2Control* Lv2Plugin::findControl (const std::string& symbol) const
    {
        for (const auto& control : impl->controls)
            if (control.symbol == symbol)
                return &control;

        return nullptr;
    }

    // The value is written into the very slot the port reads, without clamping to the port's
    // range. Output controls are refused.
    bool Lv2Plugin::setValue (const std::string& symbol, float value)
    {
        const auto* control = findControl (symbol);

        if (control == nullptr || control->kind != Lv2Control::Kind::inputPort)
            return false;

        impl->controlValues[(size_t) control->portIndex] = value;
        return true;
    }

    // Searches all ports, of any type. An audio port is reconnected by connectAudio at the next
    // process. A control port stays null, because only connectFixedPorts, at creation, points it
    // at its value.
    bool Lv2Plugin::disconnect (const std::string& symbol)
    {
        for (size_t index = 0; index < impl->ports.size(); ++index)
        {
            if (impl->ports[index].symbol == symbol)
            {
                lilv_instance_connect_port (impl->instance, (uint32_t) index, nullptr);
                return true;
            }
        }

        return false;
    }

    // The value comes from the host-side slot. After disconnect, that is the last value set or
    // read, not anything the plug-in sees.
    std::optional<float> Lv2Plugin::value (const std::string& symbol) const
    {
        if (const auto* control = findControl (symbol))
            return impl->controlValues[(size_t) control->portIndex];

        return std::nullopt;
    }
}

#pragma once

// A small LV2 host on lilv, with no JUCE in it: it loads a bundle from disk
// and drives the plug-in the way an LV2 host does, through the plug-in's
// turtle, its ports and the state extension.
//
// This is the one header its users include. Behind it, one file a job:
// Lv2Features (urid:map and unmap, and the features and options an instance
// is offered), Lv2World (reading bundles, finding a plug-in and its UIs),
// Lv2Instance (ports, connecting them, running audio), Lv2State (the state
// interface) and Lv2Presets. It connects audio and control ports only, and
// refuses a plug-in with a port of any other kind that is not
// lv2:connectionOptional. Of a plug-in's UIs it only tells where they are:
// showing one is up to the program that uses it.

#include <lv2/urid/urid.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::host
{
    class Lv2Plugin;

    // A control port, which the host sets or reads by its lv2:symbol.
    struct Lv2Control
    {
        enum class Kind { inputPort, outputPort };

        Kind kind = Kind::inputPort;
        std::string symbol;
        std::string label;
        float minimum = 0.0f;
        float maximum = 1.0f;
        float defaultValue = 0.0f;
        int portIndex = -1;
    };

    // One property the plug-in handed to the store callback while saving: the
    // key and the value's type as URIs, so that a state saved by one instance
    // can be restored into another, whatever IDs its host mapped them to.
    struct Lv2StateProperty
    {
        std::string key;
        std::string type;
        std::vector<uint8_t> value;
        uint32_t flags = 0;
    };

    using Lv2State = std::vector<Lv2StateProperty>;

    // What a host offers an instance: nothing at all, as the simplest hosts;
    // urid:map alone; or everything a DAW gives (urid:map and urid:unmap,
    // options with the block lengths and sample rate, boundedBlockLength).
    enum class Lv2FeatureSet { none, uridMap, full };

    struct Lv2Preset
    {
        std::string uri;
        std::string label;
    };

    // A UI the plug-in's turtle names (ui:ui), as lilv finds it.
    struct Lv2UiDescription
    {
        std::string uri;
        std::vector<std::string> classes;   // its rdf:types: ui:X11UI, ...
        std::string bundleDirectory;
        std::string binary;                 // the shared library that holds lv2ui_descriptor
    };

    //==============================================================================
    // The plug-in descriptions a host has read from disk, and the URI <-> ID
    // table (urid:map) that every instance made from them shares.
    class Lv2World
    {
    public:
        // Reads the one bundle in this directory (its manifest.ttl and the
        // files that points to). Returns nullptr and says why on failure.
        static std::unique_ptr<Lv2World> loadBundle (const std::string& bundleDirectory, std::string& errorMessage);

        // Reads every bundle on an LV2 search path ("dir:dir:..."), as a host
        // does at start-up. An empty path stands for the LV2_PATH environment
        // variable, or lilv's default locations when that is unset.
        static std::unique_ptr<Lv2World> loadPath (const std::string& lv2Path, std::string& errorMessage);

        ~Lv2World();

        std::vector<std::string> pluginUris() const;

        // The folder the plug-in's bundle was read from, or "" if there is no
        // such plug-in.
        std::string bundleDirectory (const std::string& pluginUri) const;

        // A running instance at this rate, never given more than maxBlockLength
        // frames per run, offered the features of the set. The instance
        // starts deactivated. Returns nullptr and says why on failure.
        std::unique_ptr<Lv2Plugin> instantiate (const std::string& pluginUri,
                                                double sampleRate,
                                                int maxBlockLength,
                                                std::string& errorMessage,
                                                Lv2FeatureSet features = Lv2FeatureSet::full);

        // The UIs of the plug-in; none if it lists none or is unknown.
        std::vector<Lv2UiDescription> uisOf (const std::string& pluginUri) const;

        uint32_t map (const std::string& uri);
        std::string unmap (uint32_t id) const;

        // The urid:map feature's data that instances are given: a UI of one of
        // them is to be given the same, so that both sides agree on the IDs.
        LV2_URID_Map* uridMap();

        struct Impl;

    private:
        explicit Lv2World (std::shared_ptr<Impl>);
        std::shared_ptr<Impl> impl;
    };

    //==============================================================================
    // One instance of a plug-in, with every port connected to buffers of its own.
    class Lv2Plugin
    {
    public:
        ~Lv2Plugin();

        Lv2Plugin (const Lv2Plugin&) = delete;
        Lv2Plugin& operator= (const Lv2Plugin&) = delete;

        const std::string& uri() const;
        double sampleRate() const;
        int maxBlockLength() const;
        int numAudioInputs() const;
        int numAudioOutputs() const;

        void activate();
        void deactivate();
        bool isActive() const;

        // The plug-in's LV2_Handle, which a host hands to the plug-in's UI
        // through instance-access.
        void* handle() const;

        // Runs numSamples frames (0 to maxBlockLength) of `channels` channels.
        // With fewer channels than the plug-in has audio ports, as when a mono
        // track feeds a stereo plug-in, the inputs repeat the channels given
        // and the surplus outputs go to buffers of the host's own.
        // Returns false, and says why, for a run the plug-in must not get.
        bool process (const float* const* inputs, float* const* outputs,
                      int channels, int numSamples, std::string& errorMessage);

        // The control ports in index order.
        const std::vector<Lv2Control>& controls() const;
        const Lv2Control* findControl (const std::string& symbol) const;

        // The input port takes the value at once, so the next run reads it.
        // False if there is no such input.
        bool setValue (const std::string& symbol, float value);

        // Leaves a port unconnected (NULL), as a host that does not know the
        // port's kind, or does not want it, may. False if there is no such
        // port. An audio port is connected again at the next run.
        bool disconnect (const std::string& symbol);

        // What the host knows of a value: an input port's current setting, or
        // an output port's last reading (NaN before the first run).
        std::optional<float> value (const std::string& symbol) const;

        // The plug-in's state through its state interface. Saving keeps every
        // property the store callback receives.
        bool saveState (Lv2State& state, std::string& errorMessage);

        // Offers the properties to the plug-in's restore. False, with the
        // plug-in's status in errorMessage, when the plug-in refuses them.
        bool restoreState (const Lv2State& state, std::string& errorMessage);

        // The state as a host keeps it in a session: lilv's state files (a
        // folder with a manifest.ttl and `fileName`), the input control
        // ports' values beside the plug-in's own properties.
        bool saveStateFiles (const std::string& directory, const std::string& fileName, std::string& errorMessage);

        // Reads such a state file and restores it as a host opening the
        // session does: the port values, then the properties through the
        // state interface. As with presets, lilv does not pass the plug-in's
        // answer on.
        bool restoreStateFile (const std::string& stateFile, std::string& errorMessage);

        // The pset:Preset resources the world holds for this plug-in.
        std::vector<Lv2Preset> presets() const;

        // Loads the preset through lilv and restores it into this instance:
        // its port values, and its properties through the state interface.
        // lilv does not pass the plug-in's answer on, so true means the preset
        // was found and handed over.
        bool applyPreset (const std::string& presetUri, std::string& errorMessage);

        struct Impl;

    private:
        friend class Lv2World;
        explicit Lv2Plugin (std::unique_ptr<Impl>);
        std::unique_ptr<Impl> impl;
    };

    // The name of an LV2_State_Status, for messages.
    const char* describeStateStatus (int status);
}

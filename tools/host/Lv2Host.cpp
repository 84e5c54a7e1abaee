/*
 * Hosts LV2 plug-ins through lilv. Lv2World loads one bundle or the whole LV2 path into a lilv
 * world and owns the URI-to-ID table that every plug-in made from it shares. Lv2World::instantiate
 * checks the plug-in's required features, reads its ports and parameters, builds its features and
 * options, and connects its fixed ports before handing back an Lv2Plugin, whose Impl holds a
 * shared_ptr to the world's Impl so the world and the table outlive the instance. Control ports
 * and patch parameters both appear as Lv2Control entries: setValue writes port values in place and
 * queues parameter changes, which process sends as patch:Set atoms before the run and reads back
 * from atom outputs after it. The calls go instantiate, activate, then process; state and presets
 * go through the plug-in's state interface and lilv.
 */
#include "Lv2Host.h"

#include <lilv/lilv.h>

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace sorvane::host
{
    namespace
    {
        // A lilv node that frees itself.
        struct Node
        {
            // Owns n, which may be null, and frees it when the Node goes out of scope; copying is
            // deleted so no node is freed twice.
            explicit Node (LilvNode* n) : node (n) {}
            ~Node()                                { lilv_node_free (node); }
            Node (const Node&) = delete;
            Node& operator= (const Node&) = delete;

            // Converts implicitly, so a Node can be passed wherever lilv takes a const LilvNode*.
            operator const LilvNode*() const       { return node; }
            bool isValid() const                   { return node != nullptr; }

            LilvNode* node;
        };

        // Gives "" for a null node or one lilv has no string for, so callers can compare and
        // concatenate the result without checks.
        std::string asString (const LilvNode* node)
        {
            return node != nullptr && lilv_node_as_string (node) != nullptr ? lilv_node_as_string (node) : "";
        }

        // Only float and int literals pass, both of which lilv_node_as_float can read.
        bool isNumber (const LilvNode* node)
        {
            return node != nullptr && (lilv_node_is_float (node) || lilv_node_is_int (node));
        }

        // Atom buffers are sequences of 64-bit aligned events.
        using AtomBuffer = std::vector<uint64_t>;

        // Bytes of event space each atom port gets, unless its resize-port:minimumSize asks for
        // more.
        constexpr size_t defaultAtomCapacity = 8192;
    }

    //==============================================================================
    struct Lv2World::Impl
    {
        // This runs only when the last owner lets go; each Lv2Plugin::Impl holds a shared_ptr to
        // this Impl, so the plugins and nodes that lilv hands out stay valid while any instance
        // lives.
        ~Impl()
        {
            if (world != nullptr)
                lilv_world_free (world);
        }

        // The plugin returned belongs to the world. A URI lilv cannot turn into a node, or one
        // that is not among the loaded plug-ins, gives nullptr.
        const LilvPlugin* findPlugin (const std::string& uri) const
        {
            const Node node (lilv_new_uri (world, uri.c_str()));
            return node.isValid() ? lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node) : nullptr;
        }

        // Returns the ID already given to a URI, or appends the URI. With 3 strings stored, a new
        // URI becomes the 4th and gets ID 4, so ID n always names uris[n - 1]. A null URI maps to
        // 0.
        uint32_t map (const char* uri)
        {
            if (uri == nullptr)
                return 0;

            // The lock covers the find and the insert together, so two threads mapping the same
            // new URI get one ID between them.
            const std::lock_guard<std::mutex> lock (mapLock);
            const auto found = ids.find (uri);

            if (found != ids.end())
                return found->second;

            // The map's key is a copy of the string now stored in the deque.
            uris.emplace_back (uri);
            const auto id = (uint32_t) uris.size();
            ids.emplace (uris.back(), id);
            return id;
        }

        const char* unmap (uint32_t id) const
        {
            const std::lock_guard<std::mutex> lock (mapLock);
            // The range check turns 0 and IDs never handed out into nullptr. With 4 URIs stored,
            // ID 4 gives uris[3] and ID 5 gives nullptr.
            return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
        }

        // Set by loadBundle or loadPath right after construction; the destructor frees it only
        // when it is set.
        LilvWorld* world = nullptr;

        // IDs count from 1; 0 means no URI. A deque keeps every string where it
        // is, so unmap's answers stay valid for the world's life.
        mutable std::mutex mapLock;
        std::deque<std::string> uris;
        std::unordered_map<std::string, uint32_t> ids;

        // Each struct carries this Impl as its handle, and the lambdas capture nothing, so they
        // convert to the plain function pointers LV2 expects. Plug-ins keep pointers to these
        // structs, so the Impl must stay where make_shared put it.
        LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle handle, const char* uri)
                                        { return static_cast<Impl*> (handle)->map (uri); } };
        LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle handle, LV2_URID id)
                                            { return static_cast<Impl*> (handle)->unmap (id); } };
    };

    //==============================================================================
    struct Lv2Plugin::Impl
    {
        // How the host drives a port. A port that is both an input and an output, or neither, or
        // of none of the three classes, stays unsupported and is connected to null.
        enum class PortType { audioIn, audioOut, controlIn, controlOut, atomIn, atomOut, unsupported };

        struct Port
        {
            PortType type = PortType::unsupported;
            std::string symbol;
            // Sized in 64-bit words so the atoms written into it stay 8-byte aligned.
            AtomBuffer atom;          // for atom ports
            std::vector<float> spare; // for audio ports: where they point when the host has no buffer for them
        };

        // A patch:writable or patch:readable property of the plug-in. value is the last value set
        // by the host or reported by the plug-in.
        struct Parameter
        {
            size_t control;           // index into controls
            uint32_t id;              // the parameter's URI, mapped
            uint32_t valueType;       // the atom type its rdfs:range names; Float when none
            float value;
        };

        // An instance that was activated is deactivated before it is freed, as LV2 asks of hosts.
        ~Impl()
        {
            if (instance != nullptr)
            {
                if (active)
                    lilv_instance_deactivate (instance);

                lilv_instance_free (instance);
            }
        }

        // Maps through the world's shared table, so IDs here match the ones the plug-in gets from
        // urid:map.
        uint32_t map (const char* text)   { return world->map (text); }

        bool readPorts (std::string& errorMessage);
        void readParameters();
        void makeFeatures();
        void connectFixedPorts();
        void writeParameterChanges (Port& port);
        void readPluginMessages (const Port& port);
        Parameter* findParameter (uint32_t id);

        std::shared_ptr<Lv2World::Impl> world;
        const LilvPlugin* plugin = nullptr;
        LilvInstance* instance = nullptr;
        std::string uri;
        double rate = 0.0;
        int maxBlock = 0;
        bool active = false;

        std::vector<Port> ports;
        // Port indices of the audio ports, in port order; process connects the caller's channel k
        // to entry k.
        std::vector<int> audioInputs, audioOutputs;
        // Indexed by port index, not by control position. It is sized once in readPorts and never
        // resized afterwards, because the control ports stay connected to its elements.
        std::vector<float> controlValues;        // one per port, for the control ports to point at
        // Port controls come first in port order, then parameters sorted by URI;
        // Parameter::control indexes this vector.
        std::vector<Lv2Control> controls;
        std::vector<Parameter> parameters;
        // Parameter IDs and values waiting for the next run; setValue keeps at most one entry per
        // ID.
        std::vector<std::pair<uint32_t, float>> pendingChanges;

        // The host's features; the options must stay where they are for the
        // instance's life.
        int32_t minBlockOption = 1, maxBlockOption = 0, nominalBlockOption = 0;
        float rateOption = 0.0f;
        std::vector<LV2_Options_Option> options;
        // The options and features point into this Impl and the world's Impl, so the Impl must not
        // move; instantiate keeps it behind a unique_ptr.
        LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
        std::vector<const LV2_Feature*> features;
        // The empty feature list passed to the state interface's save and restore and to
        // lilv_state_restore.
        const LV2_Feature* const noFeatures[1] { nullptr };

        // Set up in instantiate with the world's map; writeParameterChanges points it at a port's
        // buffer before every run.
        LV2_Atom_Forge forge {};

        // Mapped once in instantiate, so atom types and patch keys are compared as plain integers
        // from then on.
        struct Ids
        {
            uint32_t atomChunk, atomSequence, atomObject, atomBlank, atomFloat, atomDouble, atomInt, atomLong, atomBool, atomUrid,
                     patchSet, patchProperty, patchValue;
        } idOf {};
    };

    namespace
    {
        using PortType = Lv2Plugin::Impl::PortType;

        // What this host gives every instance.
        const char* const offeredFeatures[] { LV2_URID__map, LV2_URID__unmap, LV2_OPTIONS__options,
                                              LV2_BUF_SIZE__boundedBlockLength };
    }

    // Classifies every port and fills the audio index lists, controls, controlValues and the atom
    // buffers. The first unsupported port that is not lv2:connectionOptional sets errorMessage and
    // returns false. It must run before connectFixedPorts, which connects ports to the buffers
    // sized here.
    bool Lv2Plugin::Impl::readPorts (std::string& errorMessage)
    {
        auto* w = world->world;
        const Node inputClass (lilv_new_uri (w, LV2_CORE__InputPort)), outputClass (lilv_new_uri (w, LV2_CORE__OutputPort)),
                   audioClass (lilv_new_uri (w, LV2_CORE__AudioPort)), controlClass (lilv_new_uri (w, LV2_CORE__ControlPort)),
                   atomClass (lilv_new_uri (w, LV2_ATOM__AtomPort)), optional (lilv_new_uri (w, LV2_CORE__connectionOptional)),
                   minimumSize (lilv_new_uri (w, LV2_RESIZE_PORT__minimumSize));

        // lilv sets an entry to NaN when a port has no minimum, maximum or default; these arrays
        // are read only for control ports.
        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        std::vector<float> minimums (numPorts), maximums (numPorts), defaults (numPorts);
        lilv_plugin_get_port_ranges_float (plugin, minimums.data(), maximums.data(), defaults.data());

        // Both vectors are sized before anything else is stored, so pointers into them taken later
        // stay valid.
        ports.resize (numPorts);
        controlValues.assign (numPorts, 0.0f);

        for (uint32_t index = 0; index < numPorts; ++index)
        {
            const auto* lilvPort = lilv_plugin_get_port_by_index (plugin, index);
            auto& port = ports[index];
            port.symbol = asString (lilv_port_get_symbol (plugin, lilvPort));

            const auto isInput = lilv_port_is_a (plugin, lilvPort, inputClass);
            const auto isOutput = lilv_port_is_a (plugin, lilvPort, outputClass);

            // A port claiming both directions or neither is left unsupported; a port of none of
            // the three classes keeps the unsupported default.
            if (isInput == isOutput)
                port.type = PortType::unsupported;
            else if (lilv_port_is_a (plugin, lilvPort, audioClass))
                port.type = isInput ? PortType::audioIn : PortType::audioOut;
            else if (lilv_port_is_a (plugin, lilvPort, controlClass))
                port.type = isInput ? PortType::controlIn : PortType::controlOut;
            else if (lilv_port_is_a (plugin, lilvPort, atomClass))
                port.type = isInput ? PortType::atomIn : PortType::atomOut;

            switch (port.type)
            {
                case PortType::audioIn:
                case PortType::audioOut:
                    (port.type == PortType::audioIn ? audioInputs : audioOutputs).push_back ((int) index);
                    // maxBlock zeros; process never runs more frames than that, so a port left on
                    // its spare buffer stays within it.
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

                    // With minimum 20, maximum 20000 and no default, start is 0 and the input
                    // begins at 20. A NaN bound skips the clamp, because std::clamp needs ordered
                    // bounds.
                    if (port.type == PortType::controlOut)
                        controlValues[index] = std::numeric_limits<float>::quiet_NaN();
                    else if (std::isnan (control.minimum) || std::isnan (control.maximum))
                        controlValues[index] = start;
                    else
                        controlValues[index] = std::clamp (start, control.minimum, control.maximum);
                    // Controls are pushed in port order, before readParameters adds the parameters
                    // after them.
                    controls.push_back (control);
                    break;
                }

                case PortType::atomIn:
                case PortType::atomOut:
                {
                    auto capacity = defaultAtomCapacity;

                    // Only the first minimumSize value counts, and only when it is an int; a
                    // negative size counts as 0, and any size below the default leaves the
                    // default.
                    if (LilvNodes* sizes = lilv_port_get_value (plugin, lilvPort, minimumSize))
                    {
                        const auto* size = lilv_nodes_get_first (sizes);

                        if (size != nullptr && lilv_node_is_int (size))
                            capacity = std::max (capacity, (size_t) std::max (0, lilv_node_as_int (size)));

                        lilv_nodes_free (sizes);
                    }

                    // Header plus capacity, rounded up to whole 64-bit words. With the default, (8
                    // + 8192 + 7) / 8 gives 1025 words; with a minimumSize of 10000, (8 + 10000 +
                    // 7) / 8 gives 1251 words, or 10008 bytes.
                    port.atom.assign ((sizeof (LV2_Atom) + capacity + sizeof (uint64_t) - 1) / sizeof (uint64_t), 0);
                    break;
                }

                case PortType::unsupported:
                    // An optional unsupported port is accepted and left connected to null by
                    // connectFixedPorts.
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

    // The plug-in's parameters: what it lists as patch:writable or
    // patch:readable, described by the turtle as lv2:Parameter resources.
    void Lv2Plugin::Impl::readParameters()
    {
        // Reads the plug-in's patch:writable and patch:readable lists from the world's data, which
        // readPorts must already have loaded, and turns each into an Lv2Control with a matching
        // Parameter.
        auto* w = world->world;
        const Node pluginNode (lilv_new_uri (w, uri.c_str()));
        const Node labelKey (lilv_new_uri (w, LILV_NS_RDFS "label")), rangeKey (lilv_new_uri (w, LILV_NS_RDFS "range")),
                   symbolKey (lilv_new_uri (w, LV2_CORE__symbol)), minimumKey (lilv_new_uri (w, LV2_CORE__minimum)),
                   maximumKey (lilv_new_uri (w, LV2_CORE__maximum)), defaultKey (lilv_new_uri (w, LV2_CORE__default));

        // A parameter that is both writable and readable is kept once, with the entry found under
        // patch:writable, since that list is walked first.
        std::vector<std::string> seen;
        std::vector<std::pair<Lv2Control, uint32_t>> described;   // with the atom type of its values

        // A plug-in that lists nothing under a relation gives nullptr and that relation is
        // skipped.
        for (const auto* relation : { LV2_PATCH__writable, LV2_PATCH__readable })
        {
            const Node predicate (lilv_new_uri (w, relation));
            LilvNodes* found = lilv_world_find_nodes (w, pluginNode, predicate, nullptr);

            if (found == nullptr)
                continue;

            LILV_FOREACH (nodes, i, found)
            {
                const auto* node = lilv_nodes_get (found, i);
                const auto parameterUri = asString (node);

                if (! lilv_node_is_uri (node) || std::find (seen.begin(), seen.end(), parameterUri) != seen.end())
                    continue;

                seen.push_back (parameterUri);

                // get wraps each lilv_world_get result in a Node so it is freed; number gives the
                // fallback unless the value is a float or int literal.
                const auto get = [&] (const LilvNode* key) { return Node (lilv_world_get (w, node, key, nullptr)); };
                const auto number = [&] (const LilvNode* key, float fallback)
                {
                    const auto value = get (key);
                    return isNumber (value) ? lilv_node_as_float (value) : fallback;
                };

                Lv2Control control;
                control.kind = Lv2Control::Kind::parameter;
                control.uri = parameterUri;
                control.label = asString (get (labelKey));
                // Without bounds a parameter gets the range 0 to 1, and without a default it
                // starts at its minimum.
                control.minimum = number (minimumKey, 0.0f);
                control.maximum = number (maximumKey, 1.0f);
                control.defaultValue = number (defaultKey, control.minimum);

                // The symbol is lv2:symbol if given; otherwise the text after the plug-in URI and
                // one separator; otherwise the text after the last '#', '/' or ':'. For plug-in
                // "urn:x", "urn:x#gain" gives "gain". With no separator at all, find_last_of
                // returns npos, the + 1 wraps to 0 and the whole URI becomes the symbol.
                if (const auto symbol = get (symbolKey); symbol.isValid())
                    control.symbol = asString (symbol);
                else if (parameterUri.size() > uri.size() + 1 && parameterUri.compare (0, uri.size(), uri) == 0)
                    control.symbol = parameterUri.substr (uri.size() + 1);    // "<plug-in>:drive", "<plug-in>#drive"
                else
                    control.symbol = parameterUri.substr (parameterUri.find_last_of ("#/:") + 1);

                const auto range = asString (get (rangeKey));
                // Any range other than these four, or none, is sent and read as Float.
                const auto valueType = range == LV2_ATOM__Double ? idOf.atomDouble
                                     : range == LV2_ATOM__Int    ? idOf.atomInt
                                     : range == LV2_ATOM__Long   ? idOf.atomLong
                                     : range == LV2_ATOM__Bool   ? idOf.atomBool
                                                                 : idOf.atomFloat;

                described.emplace_back (control, valueType);
            }

            lilv_nodes_free (found);
        }

        // Sorting by URI makes the order of parameters in controls independent of the order lilv
        // returns them in.
        std::sort (described.begin(), described.end(), [] (const auto& a, const auto& b) { return a.first.uri < b.first.uri; });

        for (const auto& [control, valueType] : described)
        {
            // controls.size() is taken before the push, so Parameter::control indexes the entry
            // pushed right after it. Each parameter starts at its default.
            parameters.push_back ({ controls.size(), map (control.uri.c_str()), valueType, control.defaultValue });
            controls.push_back (control);
        }
    }

    // Fills the option values from rate and maxBlock and builds the feature list from them. The
    // options point at fields of this Impl, so they stay valid for the instance's life; this must
    // run before lilv_plugin_instantiate.
    void Lv2Plugin::Impl::makeFeatures()
    {
        // The nominal length is the maximum and the minimum stays 1, matching what process
        // accepts: any run of 1 to maxBlock frames.
        maxBlockOption = maxBlock;
        nominalBlockOption = maxBlock;
        rateOption = (float) rate;

        const auto intType = map (LV2_ATOM__Int);
        const auto option = [&] (const char* key, uint32_t type, const void* value, uint32_t size)
        {
            return LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, map (key), size, type, value };
        };

        // The last entry, all zeros with key 0, ends the list as LV2 options arrays require.
        options = { option (LV2_BUF_SIZE__minBlockLength, intType, &minBlockOption, sizeof (int32_t)),
                    option (LV2_BUF_SIZE__maxBlockLength, intType, &maxBlockOption, sizeof (int32_t)),
                    option (LV2_BUF_SIZE__nominalBlockLength, intType, &nominalBlockOption, sizeof (int32_t)),
                    option (LV2_PARAMETERS__sampleRate, map (LV2_ATOM__Float), &rateOption, sizeof (float)),
                    LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };

        mapFeature = { LV2_URID__map, &world->mapFeature };
        unmapFeature = { LV2_URID__unmap, &world->unmapFeature };
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        // Null-terminated for lilv_plugin_instantiate. Each feature URI here is one of
        // offeredFeatures, which instantiate checked the required features against.
        features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };
    }

    // Control and atom ports point at the host's buffers for good; audio ports
    // are connected at every run, to the buffers of that run.
    void Lv2Plugin::Impl::connectFixedPorts()
    {
        // Audio ports get their spare buffers here, so every supported port has a buffer before
        // the first run; process then reconnects the audio ports to the caller's buffers.
        // Unsupported ports are connected to nullptr.
        for (size_t index = 0; index < ports.size(); ++index)
        {
            auto& port = ports[index];
            void* data = nullptr;

            switch (port.type)
            {
                case PortType::controlIn:
                case PortType::controlOut:   data = &controlValues[index]; break;
                case PortType::atomIn:
                case PortType::atomOut:      data = port.atom.data(); break;
                case PortType::audioIn:
                case PortType::audioOut:     data = port.spare.data(); break;
                case PortType::unsupported:  break;
            }

            lilv_instance_connect_port (instance, (uint32_t) index, data);
        }
    }

    // The input sequence for this run: one patch:Set per changed parameter.
    void Lv2Plugin::Impl::writeParameterChanges (Port& port)
    {
        // The forge may use the whole buffer, header included, and writes nothing past this many
        // bytes.
        const auto bytes = port.atom.size() * sizeof (uint64_t);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (port.atom.data()), bytes);

        LV2_Atom_Forge_Frame sequence;
        // Unit 0 leaves the time stamps in frames; every change below is stamped frame 0, so all
        // of them take effect from the start of the run.
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);

        for (const auto& [id, value] : pendingChanges)
        {
            const auto* parameter = findParameter (id);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, idOf.patchSet);
            lv2_atom_forge_key (&forge, idOf.patchProperty);
            lv2_atom_forge_urid (&forge, id);
            lv2_atom_forge_key (&forge, idOf.patchValue);

            // The float is turned into the parameter's range type: 2.6 becomes 3 for Int, and Bool
            // is true from 0.5 up.
            if (parameter->valueType == idOf.atomDouble)     lv2_atom_forge_double (&forge, (double) value);
            else if (parameter->valueType == idOf.atomInt)   lv2_atom_forge_int (&forge, (int32_t) std::lround (value));
            else if (parameter->valueType == idOf.atomLong)  lv2_atom_forge_long (&forge, (int64_t) std::llround (value));
            else if (parameter->valueType == idOf.atomBool)  lv2_atom_forge_bool (&forge, value >= 0.5f);
            else                                             lv2_atom_forge_float (&forge, value);

            lv2_atom_forge_pop (&forge, &object);
        }

        // Popping the sequence fixes its final size; with nothing pending the plug-in still gets a
        // valid, empty sequence.
        lv2_atom_forge_pop (&forge, &sequence);
    }

    // The plug-in reports parameter values it changed itself (after a state
    // was restored, say) as patch:Set messages on its output.
    void Lv2Plugin::Impl::readPluginMessages (const Port& port)
    {
        // After the run the plug-in has written its sequence over the chunk header process set;
        // capacity is the body space announced there, 8192 bytes for the default buffer.
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (port.atom.data());
        const auto capacity = port.atom.size() * sizeof (uint64_t) - sizeof (LV2_Atom);

        // Anything other than a sequence, or a size larger than the buffer body, is ignored, so
        // the walk below stays within the buffer.
        if (sequence->atom.type != idOf.atomSequence || sequence->atom.size > capacity)
            return;

        LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
        {
            // Object and Blank atoms share the same body layout, so both are read as
            // LV2_Atom_Object.
            if (event->body.type != idOf.atomObject && event->body.type != idOf.atomBlank)
                continue;

            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

            if (object->body.otype != idOf.patchSet)
                continue;

            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            // The key list ends with 0; keys other than these two are ignored.
            lv2_atom_object_get (object, idOf.patchProperty, &property, idOf.patchValue, &value, 0);

            if (property == nullptr || value == nullptr || property->type != idOf.atomUrid)
                continue;

            // Only IDs of parameters found by readParameters are updated; any other property is
            // skipped.
            auto* parameter = findParameter (reinterpret_cast<const LV2_Atom_URID*> (property)->body);

            if (parameter == nullptr)
                continue;

            // Other value types leave the parameter as it was. The value does not go into
            // pendingChanges, so it is not sent back to the plug-in.
            if (value->type == idOf.atomFloat)        parameter->value = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
            else if (value->type == idOf.atomDouble)  parameter->value = (float) reinterpret_cast<const LV2_Atom_Double*> (value)->body;
            else if (value->type == idOf.atomInt)     parameter->value = (float) reinterpret_cast<const LV2_Atom_Int*> (value)->body;
            else if (value->type == idOf.atomLong)    parameter->value = (float) reinterpret_cast<const LV2_Atom_Long*> (value)->body;
            else if (value->type == idOf.atomBool)    parameter->value = reinterpret_cast<const LV2_Atom_Bool*> (value)->body != 0 ? 1.0f : 0.0f;
        }
    }

    // Returns a pointer into parameters, which is not resized after readParameters, or nullptr
    // when no parameter has this ID.
    Lv2Plugin::Impl::Parameter* Lv2Plugin::Impl::findParameter (uint32_t id)
    {
        for (auto& parameter : parameters)
            if (parameter.id == id)
                return &parameter;

        return nullptr;
    }

    //==============================================================================
    Lv2World::Lv2World (std::shared_ptr<Impl> i) : impl (std::move (i)) {}
    Lv2World::~Lv2World() = default;

    // Loads the single bundle at bundleDirectory. It checks that manifest.ttl exists before
    // creating a world, and fails if the bundle describes no plug-in.
    std::unique_ptr<Lv2World> Lv2World::loadBundle (const std::string& bundleDirectory, std::string& errorMessage)
    {
        namespace fs = std::filesystem;
        std::error_code error;
        // A file URI names an absolute path, so a relative directory is resolved against the
        // working directory first.
        const auto directory = fs::absolute (bundleDirectory, error);

        // With the error_code overloads a missing or unreadable path reports false instead of
        // throwing.
        if (error || ! fs::is_regular_file (directory / "manifest.ttl", error))
        {
            errorMessage = "no LV2 bundle (a folder with a manifest.ttl) at " + bundleDirectory;
            return nullptr;
        }

        auto impl = std::make_shared<Impl>();
        impl->world = lilv_world_new();

        // lilv takes a bundle as a file URI ending in a slash.
        auto path = directory.lexically_normal().string();

        // A directory such as /plugins/amp becomes /plugins/amp/ before it is turned into a file
        // URI.
        if (path.back() != '/')
            path += '/';

        const Node bundle (lilv_new_file_uri (impl->world, nullptr, path.c_str()));
        lilv_world_load_bundle (impl->world, bundle);

        if (lilv_plugins_size (lilv_world_get_all_plugins (impl->world)) == 0)
        {
            // Returning here drops the only owner of impl, which frees the world.
            errorMessage = "the bundle at " + bundleDirectory + " describes no plug-in";
            return nullptr;
        }

        return std::unique_ptr<Lv2World> (new Lv2World (std::move (impl)));
    }

    // Loads every bundle found on lv2Path, or on LV2_PATH or lilv's default when lv2Path is empty.
    // The path option must be set before lilv_world_load_all reads it.
    std::unique_ptr<Lv2World> Lv2World::loadPath (const std::string& lv2Path, std::string& errorMessage)
    {
        auto impl = std::make_shared<Impl>();
        impl->world = lilv_world_new();

        if (! lv2Path.empty())
        {
            const Node path (lilv_new_string (impl->world, lv2Path.c_str()));
            lilv_world_set_option (impl->world, LILV_OPTION_LV2_PATH, path);
        }

        lilv_world_load_all (impl->world);

        if (lilv_plugins_size (lilv_world_get_all_plugins (impl->world)) == 0)
        {
            errorMessage = "no LV2 plug-in on the path "
                           + (lv2Path.empty() ? std::string ("of LV2_PATH or lilv's default") : lv2Path);
            return nullptr;
        }

        return std::unique_ptr<Lv2World> (new Lv2World (std::move (impl)));
    }

    // URIs in the order lilv's plug-in collection yields them.
    std::vector<std::string> Lv2World::pluginUris() const
    {
        std::vector<std::string> result;
        const auto* plugins = lilv_world_get_all_plugins (impl->world);

        LILV_FOREACH (plugins, i, plugins)
            result.push_back (asString (lilv_plugin_get_uri (lilv_plugins_get (plugins, i))));

        return result;
    }

    // The bundle's local directory, or "" for an unknown plug-in or a bundle URI lilv cannot parse
    // as a file URI.
    std::string Lv2World::bundleDirectory (const std::string& pluginUri) const
    {
        const auto* plugin = impl->findPlugin (pluginUri);

        if (plugin == nullptr)
            return {};

        // lilv allocates the parsed path; it is copied into result before lilv_free releases it.
        char* path = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_bundle_uri (plugin)), nullptr);
        std::string result (path != nullptr ? path : "");
        lilv_free (path);
        return result;
    }

    uint32_t Lv2World::map (const std::string& uri)   { return impl->map (uri.c_str()); }

    // Gives "" for 0 and for IDs never handed out.
    std::string Lv2World::unmap (uint32_t id) const
    {
        const auto* uri = impl->unmap (id);
        return uri != nullptr ? uri : "";
    }

    // Every check that needs no Impl runs first: the plug-in, the rate, the block length and the
    // required features. After the Impl is made, any failure drops the unique_ptr, and the
    // destructor skips a null instance.
    std::unique_ptr<Lv2Plugin> Lv2World::instantiate (const std::string& pluginUri,
                                                      double sampleRate,
                                                      int maxBlockLength,
                                                      std::string& errorMessage)
    {
        const auto* plugin = impl->findPlugin (pluginUri);

        if (plugin == nullptr)
        {
            errorMessage = "no plug-in " + pluginUri + " among the " + std::to_string (pluginUris().size()) + " found";
            return nullptr;
        }

        // Written as a negated test so that NaN, for which every comparison is false, is rejected
        // too.
        if (! (sampleRate > 0.0 && std::isfinite (sampleRate)) || maxBlockLength < 1)
        {
            errorMessage = "a sample rate above 0 and a block length of at least 1 are needed";
            return nullptr;
        }

        // Required features are compared with offeredFeatures by URI text; each absent one is
        // appended, giving a list such as "a, b".
        if (LilvNodes* required = lilv_plugin_get_required_features (plugin))
        {
            std::string missing;

            LILV_FOREACH (nodes, i, required)
            {
                const auto feature = asString (lilv_nodes_get (required, i));

                if (std::none_of (std::begin (offeredFeatures), std::end (offeredFeatures),
                                  [&] (const char* offered) { return feature == offered; }))
                    missing += (missing.empty() ? "" : ", ") + feature;
            }

            lilv_nodes_free (required);

            if (! missing.empty())
            {
                errorMessage = "the plug-in requires features this host does not offer: " + missing;
                return nullptr;
            }
        }

        auto state = std::make_unique<Lv2Plugin::Impl>();
        auto& s = *state;
        // This shared_ptr copy keeps the world and its table alive for as long as the plug-in
        // lives.
        s.world = impl;
        s.plugin = plugin;
        s.uri = pluginUri;
        s.rate = sampleRate;
        s.maxBlock = maxBlockLength;

        const auto id = [&] (const char* uri) { return impl->map (uri); };
        s.idOf = { id (LV2_ATOM__Chunk), id (LV2_ATOM__Sequence), id (LV2_ATOM__Object), id (LV2_ATOM__Blank),
                   id (LV2_ATOM__Float), id (LV2_ATOM__Double), id (LV2_ATOM__Int), id (LV2_ATOM__Long),
                   id (LV2_ATOM__Bool), id (LV2_ATOM__URID), id (LV2_PATCH__Set), id (LV2_PATCH__property),
                   id (LV2_PATCH__value) };
        // The forge maps the atom type URIs it writes through the same table, so its types agree
        // with idOf.
        lv2_atom_forge_init (&s.forge, &impl->mapFeature);

        // The ports first: reading them makes lilv load the plug-in's data files,
        // where its parameters are described too.
        if (! s.readPorts (errorMessage))
            return nullptr;

        // Parameters come after the ports, so their controls follow the port controls and find
        // their data already loaded.
        s.readParameters();
        s.makeFeatures();

        // The features live in the Impl, which the Lv2Plugin then owns, so the pointers the
        // plug-in keeps into them stay valid.
        s.instance = lilv_plugin_instantiate (plugin, sampleRate, s.features.data());

        if (s.instance == nullptr)
        {
            errorMessage = "the plug-in refused to instantiate at " + std::to_string (sampleRate) + " Hz, blocks up to "
                           + std::to_string (maxBlockLength);
            return nullptr;
        }

        // Ports can only be connected once the instance exists.
        s.connectFixedPorts();
        return std::unique_ptr<Lv2Plugin> (new Lv2Plugin (std::move (state)));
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

    // Calling it twice activates the instance only once.
    void Lv2Plugin::activate()
    {
        if (! impl->active)
            lilv_instance_activate (impl->instance);

        impl->active = true;
    }

    // Calling it twice, or on an inactive plug-in, deactivates the instance at most once.
    void Lv2Plugin::deactivate()
    {
        if (impl->active)
            lilv_instance_deactivate (impl->instance);

        impl->active = false;
    }

    // Checks the call, connects the audio buffers, prepares the atom ports, runs, and then reads
    // the plug-in's messages. Pending parameter changes are cleared only when an atom input
    // carried them.
    bool Lv2Plugin::process (const float* const* inputs, float* const* outputs,
                             int channels, int numSamples, std::string& errorMessage)
    {
        auto& s = *impl;

        if (! s.active)
        {
            errorMessage = "the plug-in is not active";
            return false;
        }

        // With maxBlock 512, 512 frames are accepted and 513 are refused, keeping the
        // boundedBlockLength promise made to the plug-in.
        if (numSamples < 1 || numSamples > s.maxBlock)
        {
            errorMessage = "a run of " + std::to_string (numSamples) + " frames: the plug-in was promised 1 to "
                           + std::to_string (s.maxBlock);
            return false;
        }

        const auto widest = (int) std::max (s.audioInputs.size(), s.audioOutputs.size());

        // channels must lie between 1 and the larger of the input and output counts; inputs and
        // outputs each need that many entries.
        if (channels < 1 || channels > widest)
        {
            errorMessage = std::to_string (channels) + " channels for a plug-in with " + std::to_string (s.audioInputs.size())
                           + " audio inputs and " + std::to_string (s.audioOutputs.size()) + " outputs";
            return false;
        }

        // Inputs wrap around: with two plug-in inputs and one channel, both read inputs[0].
        for (size_t k = 0; k < s.audioInputs.size(); ++k)
            lilv_instance_connect_port (s.instance, (uint32_t) s.audioInputs[k], const_cast<float*> (inputs[k % (size_t) channels]));

        // Outputs from index channels on write into the port's spare buffer and are discarded;
        // with 4 outputs and 2 channels, outputs 2 and 3 go there.
        for (size_t k = 0; k < s.audioOutputs.size(); ++k)
            lilv_instance_connect_port (s.instance, (uint32_t) s.audioOutputs[k],
                                        k < (size_t) channels ? outputs[k] : s.ports[(size_t) s.audioOutputs[k]].spare.data());

        bool changesSent = false;

        for (auto& port : s.ports)
        {
            if (port.type == PortType::atomIn)
            {
                // Every control input hears the changes; a plug-in has one as a rule.
                s.writeParameterChanges (port);
                changesSent = true;
            }
            else if (port.type == PortType::atomOut)
            {
                // An empty output buffer: a chunk as long as the space the plug-in may fill.
                auto* atom = reinterpret_cast<LV2_Atom*> (port.atom.data());
                // The chunk announces the body space: 1025 words are 8200 bytes, less the 8-byte
                // header, gives 8192.
                atom->size = (uint32_t) (port.atom.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
                atom->type = s.idOf.atomChunk;
            }
        }

        lilv_instance_run (s.instance, (uint32_t) numSamples);

        // A plug-in with no atom input never gets the changes, and they stay queued, one per ID.
        if (changesSent)
            s.pendingChanges.clear();

        for (const auto& port : s.ports)
            if (port.type == PortType::atomOut)
                s.readPluginMessages (port);

        return true;
    }

    const std::vector<Lv2Control>& Lv2Plugin::controls() const   { return impl->controls; }

    // Returns the first control with this symbol; port controls come before parameters, so a port
    // wins over a parameter of the same symbol.
    const Lv2Control* Lv2Plugin::findControl (const std::string& symbol) const
    {
        for (const auto& control : impl->controls)
            if (control.symbol == symbol)
                return &control;

        return nullptr;
    }

    // Output ports are refused. An input port's value is written straight into its buffer,
    // unclamped; a parameter's value is stored and queued, replacing any value already queued for
    // its ID, so only the latest is sent.
    bool Lv2Plugin::setValue (const std::string& symbol, float value)
    {
        const auto* control = findControl (symbol);

        if (control == nullptr || control->kind == Lv2Control::Kind::outputPort)
            return false;

        if (control->kind == Lv2Control::Kind::inputPort)
        {
            impl->controlValues[(size_t) control->portIndex] = value;
            return true;
        }

        for (auto& parameter : impl->parameters)
        {
            if (&impl->controls[parameter.control] != control)
                continue;

            parameter.value = value;
            auto& pending = impl->pendingChanges;
            const auto queued = std::find_if (pending.begin(), pending.end(), [&] (const auto& p) { return p.first == parameter.id; });

            if (queued != pending.end())
                queued->second = value;
            else
                pending.emplace_back (parameter.id, value);
        }

        return true;
    }

    // For a port this reads its buffer, so an output gives what the last run left, or NaN before
    // any run.
    std::optional<float> Lv2Plugin::value (const std::string& symbol) const
    {
        const auto* control = findControl (symbol);

        if (control == nullptr)
            return std::nullopt;

        if (control->portIndex >= 0)
            return impl->controlValues[(size_t) control->portIndex];

        for (const auto& parameter : impl->parameters)
            if (&impl->controls[parameter.control] == control)
                return parameter.value;

        return std::nullopt;
    }

    //==============================================================================
    namespace
    {
        // nullptr when the plug-in has no state interface.
        const LV2_State_Interface* stateInterface (LilvInstance* instance)
        {
            return static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        }

        // The handle the store callback gets, to reach the world's table and the state being
        // filled.
        struct Saving
        {
            Lv2World::Impl& world;
            Lv2State& state;
        };

        // keys[i] is the ID of state[i].key, mapped once before the restore so retrieve compares
        // integers.
        struct Restoring
        {
            Lv2World::Impl& world;
            const Lv2State& state;
            std::vector<uint32_t> keys;
        };
    }

    // state is cleared first, so on failure it holds whatever the plug-in stored before the error.
    // Keys and types are saved as URIs, so the state does not depend on the IDs of this world.
    bool Lv2Plugin::saveState (Lv2State& state, std::string& errorMessage)
    {
        const auto* interface = stateInterface (impl->instance);

        if (interface == nullptr || interface->save == nullptr)
        {
            errorMessage = "the plug-in has no state interface";
            return false;
        }

        state.clear();
        Saving saving { *impl->world, state };

        const auto store = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                               uint32_t type, uint32_t flags) -> LV2_State_Status
        {
            auto& s = *static_cast<Saving*> (handle);
            const auto* keyUri = s.world.unmap (key);
            const auto* typeUri = s.world.unmap (type);

            // Unknown IDs, and a null value with a non-zero size, are rejected; an empty value is
            // kept with no bytes.
            if (keyUri == nullptr || typeUri == nullptr || (value == nullptr && size > 0))
                return LV2_STATE_ERR_UNKNOWN;

            const auto* bytes = static_cast<const uint8_t*> (value);
            // The bytes are copied, so the entry does not depend on the plug-in's memory once save
            // returns.
            s.state.push_back ({ keyUri, typeUri, std::vector<uint8_t> (bytes, bytes + size), flags });
            return LV2_STATE_SUCCESS;
        };

        const auto status = interface->save (lilv_instance_get_handle (impl->instance), store, &saving,
                                             LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, impl->noFeatures);

        if (status != LV2_STATE_SUCCESS)
        {
            errorMessage = std::string ("the plug-in could not save its state: ") + describeStateStatus (status);
            return false;
        }

        return true;
    }

    // Restores a state saved by saveState. The plug-in asks for keys through retrieve, which
    // answers from state by position.
    bool Lv2Plugin::restoreState (const Lv2State& state, std::string& errorMessage)
    {
        const auto* interface = stateInterface (impl->instance);

        if (interface == nullptr || interface->restore == nullptr)
        {
            errorMessage = "the plug-in has no state interface";
            return false;
        }

        Restoring restoring { *impl->world, state, {} };

        for (const auto& property : state)
            restoring.keys.push_back (impl->world->map (property.key.c_str()));

        const auto retrieve = [] (LV2_State_Handle handle, uint32_t key, size_t* size,
                                  uint32_t* type, uint32_t* flags) -> const void*
        {
            auto& r = *static_cast<Restoring*> (handle);

            // A linear search per key; if a key appears twice, the first entry wins.
            for (size_t i = 0; i < r.keys.size(); ++i)
            {
                if (r.keys[i] != key)
                    continue;

                const auto& property = r.state[i];

                if (size != nullptr)   *size = property.value.size();
                // The type is mapped again from its URI, so the ID the plug-in gets is valid in
                // this world.
                if (type != nullptr)   *type = r.world.map (property.type.c_str());
                if (flags != nullptr)  *flags = property.flags;

                // An empty value still needs an address the plug-in may read from.
                static const uint8_t nothing = 0;
                // An empty value gets the address of a static byte that stays valid after the
                // callback returns.
                return property.value.empty() ? &nothing : property.value.data();
            }

            // nullptr tells the plug-in the key is not in the state.
            return nullptr;
        };

        const auto status = interface->restore (lilv_instance_get_handle (impl->instance), retrieve, &restoring,
                                                0, impl->noFeatures);

        if (status != LV2_STATE_SUCCESS)
        {
            errorMessage = std::string ("the plug-in refused the state: ") + describeStateStatus (status);
            return false;
        }

        return true;
    }

    // Lists the presets lilv relates to the plug-in, loading each so its rdfs:label can be read;
    // the label is "" when a preset has none.
    std::vector<Lv2Preset> Lv2Plugin::presets() const
    {
        auto* w = impl->world->world;
        const Node presetClass (lilv_new_uri (w, LV2_PRESETS__Preset));
        const Node labelKey (lilv_new_uri (w, LILV_NS_RDFS "label"));

        std::vector<Lv2Preset> result;
        LilvNodes* related = lilv_plugin_get_related (impl->plugin, presetClass);

        if (related == nullptr)
            return result;

        LILV_FOREACH (nodes, i, related)
        {
            const auto* preset = lilv_nodes_get (related, i);
            lilv_world_load_resource (w, preset);
            const Node label (lilv_world_get (w, preset, labelKey, nullptr));
            result.push_back ({ asString (preset), asString (label) });
        }

        lilv_nodes_free (related);
        return result;
    }

    // Applies only presets that presets() lists. lilv reads the preset with the world's map and
    // restores it, calling setPortValue for each port value.
    bool Lv2Plugin::applyPreset (const std::string& presetUri, std::string& errorMessage)
    {
        const auto listed = presets();

        if (std::none_of (listed.begin(), listed.end(), [&] (const Lv2Preset& p) { return p.uri == presetUri; }))
        {
            errorMessage = "no preset " + presetUri + " for " + impl->uri;
            return false;
        }

        auto* w = impl->world->world;
        const Node node (lilv_new_uri (w, presetUri.c_str()));
        LilvState* state = lilv_state_new_from_world (w, &impl->world->mapFeature, node);

        if (state == nullptr)
        {
            errorMessage = "lilv could not read the preset " + presetUri;
            return false;
        }

        // A captureless lambda with the Impl as user data. Values for symbols that are not input
        // ports, or of other types or sizes, are ignored.
        const auto setPortValue = [] (const char* symbol, void* user, const void* value, uint32_t size, uint32_t type)
        {
            auto& s = *static_cast<Impl*> (user);

            for (const auto& control : s.controls)
            {
                if (control.kind != Lv2Control::Kind::inputPort || control.symbol != symbol)
                    continue;

                auto& target = s.controlValues[(size_t) control.portIndex];

                if (type == s.idOf.atomFloat && size == sizeof (float))          std::memcpy (&target, value, sizeof (float));
                else if (type == s.idOf.atomDouble && size == sizeof (double))   target = (float) *static_cast<const double*> (value);
                else if (type == s.idOf.atomInt && size == sizeof (int32_t))     target = (float) *static_cast<const int32_t*> (value);
            }
        };

        // Flags 0 and the empty feature list, as restoreState passes them.
        lilv_state_restore (state, impl->instance, setPortValue, impl.get(), 0, impl->noFeatures);
        lilv_state_free (state);
        return true;
    }

    // Short text for LV2_State_Status values in error messages; any other value gives "unknown
    // status".
    const char* describeStateStatus (int status)
    {
        switch (status)
        {
            case LV2_STATE_SUCCESS:          return "success";
            case LV2_STATE_ERR_UNKNOWN:      return "unknown error";
            case LV2_STATE_ERR_BAD_TYPE:     return "unsupported type";
            case LV2_STATE_ERR_BAD_FLAGS:    return "unsupported flags";
            case LV2_STATE_ERR_NO_FEATURE:   return "missing feature";
            case LV2_STATE_ERR_NO_PROPERTY:  return "missing property";
            case LV2_STATE_ERR_NO_SPACE:     return "no space";
            default:                         return "unknown status";
        }
    }
}

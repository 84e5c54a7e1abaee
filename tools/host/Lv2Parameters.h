#pragma once

// The plug-in's parameters, the lv2:Parameter resources it lists as
// patch:writable or patch:readable: read from its turtle, sent to it as
// patch:Set messages on its atom inputs, and kept up to date from the
// patch:Set messages it sends on its atom outputs.

#include "Lv2Features.h"
#include "Lv2Host.h"

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorvane::host
{
    // Atom buffers are sequences of 64-bit aligned events.
    using AtomBuffer = std::vector<uint64_t>;

    // A buffer with room for an atom of `bodyBytes` after its header.
    AtomBuffer makeAtomBuffer (size_t bodyBytes);

    class Lv2Parameters
    {
    public:
        // The IDs must outlive this.
        Lv2Parameters (UridMap&, const HostUrids&);

        // Appends a control for each parameter, sorted by URI (RDF keeps no
        // order among them), with the turtle's default as its value.
        void read (LilvWorld*, UridMap&, const std::string& pluginUri, std::vector<Lv2Control>& controls);

        // The parameter behind controls[control] takes the value and sends it
        // with the next run. False if that control is not a parameter.
        bool set (size_t control, float value);

        // The last value either side sent, or the default until then.
        std::optional<float> value (size_t control) const;

        // Fills an input with the changes queued since the last run, all at
        // its first frame.
        void writeChanges (AtomBuffer& input);
        void clearChanges()   { pending.clear(); }

        // Makes an output ready for a run: a chunk as long as the space the
        // plug-in may fill.
        void prepareOutput (AtomBuffer& output) const;

        // Takes in the values the plug-in reported in this run's output.
        void readMessages (const AtomBuffer& output);

    private:
        struct Parameter
        {
            size_t control;           // index into the instance's controls
            uint32_t id;              // the parameter's URI, mapped
            uint32_t valueType;       // the atom type its rdfs:range names; Float when none
            float value;
        };

        Parameter* find (uint32_t id);

        const HostUrids& idOf;
        LV2_Atom_Forge forge {};
        std::vector<Parameter> parameters;
        std::vector<std::pair<uint32_t, float>> pending;
    };
}

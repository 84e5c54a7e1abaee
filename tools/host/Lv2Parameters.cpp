// The plug-in's parameters: the turtle's description of them, and the
// patch:Set messages that carry their values both ways.

#include "Lv2Parameters.h"
#include "Lv2Lilv.h"

#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <cmath>

namespace sorvane::host
{
    namespace
    {
        // The bytes an atom in this buffer may hold after its 8-byte header (a 32-bit size and a
        // 32-bit type). For a buffer of 4 words that is 4 * 8 - 8 = 24. The buffer needs at least
        // one word, since the header alone takes one.
        size_t bodyCapacity (const AtomBuffer& buffer)
        {
            return buffer.size() * sizeof (uint64_t) - sizeof (LV2_Atom);
        }
    }

    // Rounds up to whole 64-bit words so the buffer keeps the atom's 8-byte alignment. For 20 body
    // bytes: (8 + 20 + 7) / 8 = 4 words, 32 bytes, all zero.
    AtomBuffer makeAtomBuffer (size_t bodyBytes)
    {
        return AtomBuffer ((sizeof (LV2_Atom) + bodyBytes + sizeof (uint64_t) - 1) / sizeof (uint64_t), 0);
    }

    Lv2Parameters::Lv2Parameters (UridMap& urids, const HostUrids& ids) : idOf (ids)
    {
        // The forge maps URIs through the same map as the rest of the host, so the atom types it
        // writes match the IDs held in idOf.
        lv2_atom_forge_init (&forge, urids.mapFeature());
    }

    // Each key is a Node and is freed when this returns. The lookups go through the world rather
    // than the plug-in, so parameters described in any loaded file are found.
    void Lv2Parameters::read (LilvWorld* w, UridMap& urids, const std::string& pluginUri, std::vector<Lv2Control>& controls)
    {
        const auto pluginNode = uriNode (w, pluginUri.c_str());
        const auto labelKey = uriNode (w, LILV_NS_RDFS "label"), rangeKey = uriNode (w, LILV_NS_RDFS "range"),
                   symbolKey = uriNode (w, LV2_CORE__symbol), minimumKey = uriNode (w, LV2_CORE__minimum),
                   maximumKey = uriNode (w, LV2_CORE__maximum), defaultKey = uriNode (w, LV2_CORE__default);

        std::vector<std::string> seen;
        std::vector<std::pair<Lv2Control, uint32_t>> described;   // with the atom type of its values

        // A parameter listed as both writable and readable is kept once, from whichever relation
        // finds it first; here that is writable.
        for (const auto* relation : { LV2_PATCH__writable, LV2_PATCH__readable })
        {
            const auto predicate = uriNode (w, relation);
            LilvNodes* found = lilv_world_find_nodes (w, pluginNode, predicate, nullptr);

            // lilv may return no collection at all when nothing matches. That case is skipped
            // rather than iterated.
            if (found == nullptr)
                continue;

            LILV_FOREACH (nodes, i, found)
            {
                const auto* node = lilv_nodes_get (found, i);
                const auto parameterUri = asString (node);

                // Blank nodes have no URI to map and are skipped. The seen list removes duplicates
                // with a linear search, which is enough for the few parameters a plug-in lists.
                if (! lilv_node_is_uri (node) || std::find (seen.begin(), seen.end(), parameterUri) != seen.end())
                    continue;

                seen.push_back (parameterUri);

                // Returns an owning Node, so each looked-up value is freed after the expression
                // that uses it.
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
                // Bounds missing from the turtle fall back to 0 and 1. A missing default falls
                // back to the minimum. Non-numeric values count as missing.
                control.minimum = number (minimumKey, 0.0f);
                control.maximum = number (maximumKey, 1.0f);
                control.defaultValue = number (defaultKey, control.minimum);

                if (const auto symbol = get (symbolKey); symbol.isValid())
                    control.symbol = asString (symbol);
                else if (parameterUri.size() > pluginUri.size() + 1 && parameterUri.compare (0, pluginUri.size(), pluginUri) == 0)
                    control.symbol = parameterUri.substr (pluginUri.size() + 1);    // "<plug-in>:drive", "<plug-in>#drive"
                else
                    control.symbol = parameterUri.substr (parameterUri.find_last_of ("#/:") + 1);

                const auto range = asString (get (rangeKey));
                // An unknown or missing rdfs:range is written and read as Float.
                const auto valueType = range == LV2_ATOM__Double ? idOf.atomDouble
                                     : range == LV2_ATOM__Int    ? idOf.atomInt
                                     : range == LV2_ATOM__Long   ? idOf.atomLong
                                     : range == LV2_ATOM__Bool   ? idOf.atomBool
                                                                 : idOf.atomFloat;

                described.emplace_back (control, valueType);
            }

            lilv_nodes_free (found);
        }

        // Sorting gives the same control order on every load, whatever order lilv returned the
        // nodes in.
        std::sort (described.begin(), described.end(), [] (const auto& a, const auto& b) { return a.first.uri < b.first.uri; });

        for (const auto& [control, valueType] : described)
        {
            // Controls are appended after any that exist, so controls.size() before the push is
            // the index the new control takes. Each value starts at the default.
            parameters.push_back ({ controls.size(), urids.map (control.uri.c_str()), valueType, control.defaultValue });
            controls.push_back (control);
        }
    }

    // Only the first parameter bound to this control index is updated.
    bool Lv2Parameters::set (size_t control, float value)
    {
        const auto parameter = std::find_if (parameters.begin(), parameters.end(),
                                             [&] (const Parameter& p) { return p.control == control; });

        if (parameter == parameters.end())
            return false;

        parameter->value = value;
        // A second set of the same parameter before the next run replaces the queued value. Each
        // parameter therefore sends at most one patch:Set per run, carrying its latest value.
        const auto queued = std::find_if (pending.begin(), pending.end(), [&] (const auto& p) { return p.first == parameter->id; });

        if (queued != pending.end())
            queued->second = value;
        else
            pending.emplace_back (parameter->id, value);

        return true;
    }

    std::optional<float> Lv2Parameters::value (size_t control) const
    {
        for (const auto& parameter : parameters)
            if (parameter.control == control)
                return parameter.value;

        return std::nullopt;
    }

    Lv2Parameters::Parameter* Lv2Parameters::find (uint32_t id)
    {
        for (auto& parameter : parameters)
            if (parameter.id == id)
                return &parameter;

        return nullptr;
    }

    // Writes a sequence whose events all sit at frame 0. Each event is a patch:Set object whose
    // patch:property is the parameter's mapped URI and whose patch:value is typed by its
    // rdfs:range. The queue is left intact; clearChanges empties it.
    void Lv2Parameters::writeChanges (AtomBuffer& input)
    {
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (input.data()), input.size() * sizeof (uint64_t));

        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);

        for (const auto& [id, value] : pending)
        {
            // Every pending ID came through set, which found its parameter, so find returns
            // non-null here.
            const auto* parameter = find (id);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, idOf.patchSet);
            lv2_atom_forge_key (&forge, idOf.patchProperty);
            lv2_atom_forge_urid (&forge, id);
            lv2_atom_forge_key (&forge, idOf.patchValue);

            // Values are converted to the declared type. For example, 2.6 becomes Int 3 and Long
            // 3, and Bool is true from 0.5 upwards.
            if (parameter->valueType == idOf.atomDouble)     lv2_atom_forge_double (&forge, (double) value);
            else if (parameter->valueType == idOf.atomInt)   lv2_atom_forge_int (&forge, (int32_t) std::lround (value));
            else if (parameter->valueType == idOf.atomLong)  lv2_atom_forge_long (&forge, (int64_t) std::llround (value));
            else if (parameter->valueType == idOf.atomBool)  lv2_atom_forge_bool (&forge, value >= 0.5f);
            else                                             lv2_atom_forge_float (&forge, value);

            lv2_atom_forge_pop (&forge, &object);
        }

        // Popping the frames writes the final sizes of the object and the sequence into their
        // headers.
        lv2_atom_forge_pop (&forge, &sequence);
    }

    void Lv2Parameters::prepareOutput (AtomBuffer& output) const
    {
        auto* atom = reinterpret_cast<LV2_Atom*> (output.data());
        // By the atom port convention, an output starts as a Chunk whose size is the space the
        // plug-in may fill. A 4-word buffer gets size 24.
        atom->size = (uint32_t) bodyCapacity (output);
        atom->type = idOf.atomChunk;
    }

    // The plug-in reports values it changed itself (after a state was
    // restored, say) as well as those it was sent.
    void Lv2Parameters::readMessages (const AtomBuffer& output)
    {
        // Nothing is read unless the plug-in left a Sequence whose size fits the buffer. This
        // keeps iteration inside the buffer when the output was left as the empty chunk or holds
        // something else.
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (output.data());

        if (sequence->atom.type != idOf.atomSequence || sequence->atom.size > bodyCapacity (output))
            return;

        LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
        {
            if (event->body.type != idOf.atomObject && event->body.type != idOf.atomBlank)
                continue;

            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

            if (object->body.otype != idOf.patchSet)
                continue;

            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            // The key/pointer pairs end with 0. A key the object lacks leaves its pointer null.
            lv2_atom_object_get (object, idOf.patchProperty, &property, idOf.patchValue, &value, 0);

            if (property == nullptr || value == nullptr || property->type != idOf.atomUrid)
                continue;

            auto* parameter = find (reinterpret_cast<const LV2_Atom_URID*> (property)->body);

            if (parameter == nullptr)
                continue;

            // Values of any other atom type leave the parameter unchanged. Bool becomes 1 or 0.
            if (value->type == idOf.atomFloat)        parameter->value = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
            else if (value->type == idOf.atomDouble)  parameter->value = (float) reinterpret_cast<const LV2_Atom_Double*> (value)->body;
            else if (value->type == idOf.atomInt)     parameter->value = (float) reinterpret_cast<const LV2_Atom_Int*> (value)->body;
            else if (value->type == idOf.atomLong)    parameter->value = (float) reinterpret_cast<const LV2_Atom_Long*> (value)->body;
            else if (value->type == idOf.atomBool)    parameter->value = reinterpret_cast<const LV2_Atom_Bool*> (value)->body != 0 ? 1.0f : 0.0f;
        }
    }
}

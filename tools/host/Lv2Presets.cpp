// The plug-in's presets: the pset:Preset resources its world describes, and
// applying one through lilv, which sets the preset's port values and hands
// its properties to the plug-in's state interface.

#include "Lv2Instance.h"
#include "Lv2Lilv.h"

#include <lv2/presets/presets.h>

#include <algorithm>

namespace sorvane::host
{
    // Loading each preset's resource brings its own file into the world, which is where its
    // rdfs:label lives. A preset with no label gets an empty one. The list is rebuilt on every
    // call.
    std::vector<Lv2Preset> Lv2Plugin::presets() const
    {
        auto* w = impl->world->world;
        const auto presetClass = uriNode (w, LV2_PRESETS__Preset);
        const auto labelKey = uriNode (w, LILV_NS_RDFS "label");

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

    bool Lv2Plugin::applyPreset (const std::string& presetUri, std::string& errorMessage)
    {
        const auto listed = presets();

        // Going through presets() also loads each listed preset's file into the world.
        // lilv_state_new_from_world then finds the preset's port values there, and only presets
        // related to this plug-in are accepted.
        if (std::none_of (listed.begin(), listed.end(), [&] (const Lv2Preset& p) { return p.uri == presetUri; }))
        {
            errorMessage = "no preset " + presetUri + " for " + impl->uri;
            return false;
        }

        auto* w = impl->world->world;
        const auto node = uriNode (w, presetUri.c_str());
        LilvState* state = lilv_state_new_from_world (w, impl->world->urids.mapFeature(), node);

        if (state == nullptr)
        {
            errorMessage = "lilv could not read the preset " + presetUri;
            return false;
        }

        // Port values reach the input control ports and properties reach the state interface. The
        // state is freed once restore returns.
        impl->restore (state);
        lilv_state_free (state);
        return true;
    }
}

// The URI <-> ID table, and the features and options an instance is made with.

#include "Lv2Features.h"
#include "Lv2Lilv.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/parameters/parameters.h>

#include <algorithm>

namespace sorvane::host
{
    // Each distinct URI gets one ID, and a repeat returns the same one; null maps to 0, which no
    // URI gets. The lock guards the table when map and unmap are called concurrently.
    uint32_t UridMap::map (const char* uri)
    {
        if (uri == nullptr)
            return 0;

        const std::lock_guard<std::mutex> guard (lock);
        const auto found = ids.find (uri);

        if (found != ids.end())
            return found->second;

        uris.emplace_back (uri);
        // The ID is the list size after the append, so the first URI gets 1 and ID n is uris[n -
        // 1].
        const auto id = (uint32_t) uris.size();
        ids.emplace (uris.back(), id);
        return id;
    }

    const char* UridMap::unmap (uint32_t id) const
    {
        const std::lock_guard<std::mutex> guard (lock);
        // 0 and IDs never handed out give nullptr.
        return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
    }

    HostUrids mapHostUrids (UridMap& urids)
    {
        return { urids.map (LV2_ATOM__Float), urids.map (LV2_ATOM__Double), urids.map (LV2_ATOM__Int) };
    }

    //==============================================================================
    HostFeatures::HostFeatures (UridMap& urids, double rate, int maxBlock, Lv2FeatureSet set)
        : maxBlockLength (maxBlock), nominalBlockLength (maxBlock), sampleRate ((float) rate)
    {
        const auto intType = urids.map (LV2_ATOM__Int);
        // The options point at this object's members, so the object must outlive any instance
        // using them.
        const auto option = [&] (const char* key, uint32_t type, const void* value, uint32_t size)
        {
            return LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, urids.map (key), size, type, value };
        };

        options = { option (LV2_BUF_SIZE__minBlockLength, intType, &minBlockLength, sizeof (int32_t)),
                    option (LV2_BUF_SIZE__maxBlockLength, intType, &maxBlockLength, sizeof (int32_t)),
                    option (LV2_BUF_SIZE__nominalBlockLength, intType, &nominalBlockLength, sizeof (int32_t)),
                    option (LV2_PARAMETERS__sampleRate, urids.map (LV2_ATOM__Float), &sampleRate, sizeof (float)),
                    LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };

        // The sets build on each other: none offers nothing, uridMap only map, and any other set
        // adds unmap, options and bounded block length.
        if (set == Lv2FeatureSet::none)
            return;

        offer (LV2_URID__map, urids.mapFeature());

        if (set == Lv2FeatureSet::uridMap)
            return;

        offer (LV2_URID__unmap, urids.unmapFeature());
        offer (LV2_OPTIONS__options, options.data());
        offer (LV2_BUF_SIZE__boundedBlockLength, nullptr);
    }

    void HostFeatures::offer (const char* uri, void* data)
    {
        offered.push_back ({ uri, data });

        // Growing the list may have moved it.
        pointers.clear();

        for (const auto& feature : offered)
            pointers.push_back (&feature);

        pointers.push_back (nullptr);
    }

    std::string HostFeatures::missingFrom (const LilvPlugin* plugin) const
    {
        std::string missing;
        // Returns the required features not offered, joined by ", "; it is empty when every one is
        // offered or none is required.
        LilvNodes* required = lilv_plugin_get_required_features (plugin);

        if (required == nullptr)
            return missing;

        LILV_FOREACH (nodes, i, required)
        {
            const auto feature = asString (lilv_nodes_get (required, i));
            const auto isOffered = [&] (const LV2_Feature& f) { return feature == f.URI; };

            if (std::none_of (offered.begin(), offered.end(), isOffered))
                missing += (missing.empty() ? "" : ", ") + feature;
        }

        lilv_nodes_free (required);
        return missing;
    }
}

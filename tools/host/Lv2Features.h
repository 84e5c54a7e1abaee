#pragma once

// What the LV2 host offers a plug-in: the URI <-> ID table (urid:map and
// urid:unmap) that a world shares with every instance made from it, the IDs
// of the value types the host reads and writes port values with, and the
// features and options an instance is made with.

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include "Lv2Host.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace sorvane::host
{
    // Every instance made from a world shares its table, and a plug-in may map
    // from threads of its own, so the table locks. IDs count from 1; 0 means
    // no URI.
    class UridMap
    {
    public:
        UridMap() = default;
        UridMap (const UridMap&) = delete;
        UridMap& operator= (const UridMap&) = delete;

        uint32_t map (const char* uri);

        // nullptr for an ID never handed out.
        const char* unmap (uint32_t id) const;

        LV2_URID_Map* mapFeature()       { return &mapData; }
        LV2_URID_Unmap* unmapFeature()   { return &unmapData; }

    private:
        // A deque keeps every string where it is, so unmap's answers stay
        // valid for the table's life.
        mutable std::mutex lock;
        std::deque<std::string> uris;
        std::unordered_map<std::string, uint32_t> ids;

        LV2_URID_Map mapData { this, [] (LV2_URID_Map_Handle handle, const char* uri)
                                     { return static_cast<UridMap*> (handle)->map (uri); } };
        LV2_URID_Unmap unmapData { this, [] (LV2_URID_Unmap_Handle handle, LV2_URID id)
                                         { return static_cast<UridMap*> (handle)->unmap (id); } };
    };

    // The types a port value comes in when lilv saves or restores a state.
    struct HostUrids
    {
        uint32_t atomFloat, atomDouble, atomInt;
    };

    HostUrids mapHostUrids (UridMap&);

    // The state extension's calls, and lilv's restore of a preset, get none.
    inline const LV2_Feature* const noFeatures[] { nullptr };

    //==============================================================================
    // The features one instance is made with. The plug-in keeps pointers into
    // them for its life, so they never move.
    class HostFeatures
    {
    public:
        // With the full set: urid:map and urid:unmap, options (the block
        // lengths and the sample rate) and boundedBlockLength, a promise never
        // to run more than maxBlockLength frames.
        HostFeatures (UridMap&, double sampleRate, int maxBlockLength, Lv2FeatureSet);

        HostFeatures (const HostFeatures&) = delete;
        HostFeatures& operator= (const HostFeatures&) = delete;

        // The features the plug-in requires that are not offered, separated
        // by commas; empty when it can be made with these.
        std::string missingFrom (const LilvPlugin*) const;

        // The null-terminated array lilv_plugin_instantiate takes.
        const LV2_Feature* const* get() const   { return pointers.data(); }

    private:
        void offer (const char* uri, void* data);

        int32_t minBlockLength = 1, maxBlockLength = 0, nominalBlockLength = 0;
        float sampleRate = 0.0f;
        std::vector<LV2_Options_Option> options;

        std::vector<LV2_Feature> offered;
        std::vector<const LV2_Feature*> pointers { nullptr };
    };
}

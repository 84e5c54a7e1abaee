#pragma once

// What a world holds: the plug-in descriptions lilv read from disk, and the
// URI <-> ID table every instance made from them shares.

#include "Lv2Features.h"
#include "Lv2Host.h"

#include <lilv/lilv.h>

#include <string>

namespace sorvane::host
{
    struct Lv2World::Impl
    {
        Impl() : world (lilv_world_new()) {}
        ~Impl()
        {
            if (world != nullptr)
                lilv_world_free (world);
        }

        Impl (const Impl&) = delete;
        Impl& operator= (const Impl&) = delete;

        bool hasPlugins() const;
        const LilvPlugin* findPlugin (const std::string& uri) const;

        LilvWorld* const world;
        UridMap urids;
    };
}

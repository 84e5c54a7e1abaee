#pragma once

#include "dsp/Sorvane.h"

// The tests' view inside the engine, which names this struct a friend: its
// stages, buffers and the controls it runs on. Nothing but tests uses it.
struct EngineTestSeam
{
    using Engine = Sorvane<float>;

    static auto& driveAmps (Engine& e)          { return e.driveAmps; }
    static auto& filters (Engine& e)            { return e.filters; }
    static auto& detectors (Engine& e)          { return e.detectors; }
    static auto& limiterDrivers (Engine& e)     { return e.limiterDrivers; }
    static auto& limiterVoltage (Engine& e)     { return e.limiterVoltage; }
    static auto& mixCircuits (Engine& e)        { return e.mixCircuits; }
    static auto& summingAmps (Engine& e)        { return e.summingAmps; }
    static auto& outputFilters (Engine& e)      { return e.outputFilters; }
    static auto& sideBuffer (Engine& e)         { return e.sideBuffer; }
    static auto& dryBuffer (Engine& e)          { return e.dryBuffer; }
    static int blockSize (const Engine& e)      { return e.blockSize; }
    static float drive (const Engine& e)        { return e.drive; }
    static float tone (const Engine& e)         { return e.tone; }
};

#pragma once

// The hand-vectorised loops outside the harmonic generator: the drive amp's
// soft clipper and the oversampler's paired allpass lanes, written once in
// LaneLoops.h over the four-lane operations of the instruction set picked
// here, NativeLanes. On a processor with none of them the callers run their
// plain loops instead (softClipBlock takes no samples, and without
// SORVANE_ALLPASS_LANES the oversampler runs each channel's chains in turn).
// Either way the output is the same.

#include "dsp/simd/LaneLoops.h"

#if defined (__SSE2__)
 #include "dsp/simd/VectorLoopsSse2.h"
 #define SORVANE_ALLPASS_LANES 1
#elif defined (__aarch64__)
 #include "dsp/simd/VectorLoopsNeon.h"
 #define SORVANE_ALLPASS_LANES 1
#endif

namespace sorvane::simd
{
   #if defined (__SSE2__)
    using NativeLanes = Sse2Lanes;
   #elif defined (__aarch64__)
    using NativeLanes = NeonLanes;
   #endif

   #if SORVANE_ALLPASS_LANES
    inline int softClipBlock (float* samples, int numSamples, float railVoltage) noexcept
    {
        return softClipLanes<NativeLanes> (samples, numSamples, railVoltage);
    }
   #else
    inline int softClipBlock (float*, int, float) noexcept    { return 0; }
   #endif
}

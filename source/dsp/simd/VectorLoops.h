#pragma once

// The hand-vectorised loops outside the harmonic generator: the drive amp's
// soft clipper and the oversampler's paired allpass lanes. Each instruction
// set has a file of its own; on a processor with none of them the callers run
// their plain loops instead (softClipBlock takes no samples, and without
// SORVANE_ALLPASS_LANES the oversampler runs each channel's chains in turn).
// Either way the output is the same.

#include <array>

namespace sorvane::simd
{
    constexpr int maximumAllpassStages = 8;

    // One stage's allpass states, per channel.
    using AllpassStates = std::array<std::array<float, maximumAllpassStages>, 2>;
}

#if defined (__SSE2__)
 #include "dsp/simd/VectorLoopsSse2.h"
 #define SORVANE_ALLPASS_LANES 1
#elif defined (__aarch64__)
 #include "dsp/simd/VectorLoopsNeon.h"
 #define SORVANE_ALLPASS_LANES 1
#else
namespace sorvane::simd
{
    inline int softClipBlock (float*, int, float) noexcept    { return 0; }
}
#endif

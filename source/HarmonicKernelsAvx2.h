#pragma once

// The harmonic generator's exp and tanh loops in AVX2, for processors that
// have it (see cpuHasAvx2). Lengths are multiples of eight.
namespace sorvane::avx2
{
    void detector (const float* signal, float* side, int numSamples, float inputScale, float vt, float scale) noexcept;
    void limiter (float* signal, const float* side, int numSamples, float limiterInput, float gain) noexcept;
}

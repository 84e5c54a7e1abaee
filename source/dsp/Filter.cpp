#include "dsp/Filter.h"

namespace
{
    constexpr float twoPi = 6.2831855f;

    // [7/6] Pade approximant of tan(x), accurate over the half angles that a
    // high-pass below Nyquist needs.
    float padeTan (float x) noexcept
    {
        const auto x2 = x * x;
        const auto numerator = x * (((x2 - 378.0f) * x2 + 17325.0f) * x2 - 135135.0f);
        const auto denominator = ((28.0f * x2 - 3150.0f) * x2 + 62370.0f) * x2 - 135135.0f;
        return numerator / denominator;
    }
}

void Filter::updateCoefficients() noexcept
{
    using sorvane::withTolerance;
    const auto r1Effective = withTolerance (r1, r1Deviation, tolerance);
    const auto r2Effective = withTolerance (r2, r2Deviation, tolerance);
    const auto r3Effective = withTolerance (r3, r3Deviation, tolerance);
    const auto c1Effective = withTolerance (c1, c1Deviation, tolerance);
    const auto c2Effective = withTolerance (c2, c2Deviation, tolerance);
    const auto c3Effective = withTolerance (c3, c3Deviation, tolerance);

    // Corner of the R1 + pot / C1 network, and the damping it sees from R2 || C2 and R3 + C3.
    const auto w = 1.0f / ((r1Effective + toneResistance) * c1Effective);
    const auto fc = w / twoPi;

    const auto r2c2 = r2Effective * w * c2Effective;
    const auto r3c3 = w * r3Effective * c3Effective;
    const auto s1 = std::sqrt (1.0f + r2c2 * r2c2);
    const auto s2 = std::sqrt (1.0f + r3c3 * r3c3);
    const auto k = s2 / (r2Effective / s1 + s2);
    auto q = 1.0f / (3.0f - k);

    // Stay 50 Hz clear of Nyquist and keep K/q finite whatever the components say.
    const auto fmax = sampleRate * 0.5f - 50.0f;
    const auto f = (std::isnan (fc) || fmax < fc) ? fmax : fc;

    if (std::isnan (q) || ! (q > 0.01f))
        q = 0.01f;

    const auto t = padeTan ((f * twoPi / sampleRate) * 0.5f);
    const auto kk = 1.0f / t;
    const auto kk2 = kk * kk;
    const auto n = kk2 + kk / q + 1.0f;

    b0 = kk2 / n;
    b1 = -2.0f * b0;
    b2 = b0;
    a1 = 2.0f * (1.0f - kk2) / n;
    a2 = ((kk2 - kk / q) + 1.0f) / n;
}

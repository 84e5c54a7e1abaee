/*
 * Bilinear transform of C in series with Rs into Rl. In band the gain tends to Rl / (Rs + Rl),
 * which is 150000 / 150150 = 0.999 with nominal parts.
 */
#include "dsp/OutputFilter.h"

void OutputFilter::updateCoefficients() noexcept
{
    using sorvane::withTolerance;
    const auto rs = withTolerance (seriesResistance, seriesResistanceDeviation, tolerance);
    const auto c = withTolerance (capacitance, capacitanceDeviation, tolerance);
    const auto rl = withTolerance (loadResistance, loadResistanceDeviation, tolerance);

    // H(s) = s Rl C / (1 + s (Rs + Rl) C)
    const auto k = 2.0f * sampleRate;
    const auto tau = (rs + rl) * c;
    const auto den = 1.0f + k * tau;

    b0 = k * rl * c / den;
    b1 = -k * rl * c / den;
    a0 = 1.0f;
    a1 = (1.0f - k * tau) / den;
}

/*
 * Recomputes the drive stage's biquad coefficients from its parts, each shifted by its drawn
 * deviation times the tolerance, and from the drive resistance that applyControl sets. It runs
 * each sample while the control glides.
 */
#include "dsp/DriveAmp.h"

void DriveAmp::updateCoefficients() noexcept
{
    using sorvane::withTolerance;
    const auto rf = withTolerance (feedbackResistance, feedbackResistanceDeviation, tolerance);
    const auto cs = withTolerance (shuntCapacitance, shuntCapacitanceDeviation, tolerance);
    const auto cf = withTolerance (feedbackCapacitance, feedbackCapacitanceDeviation, tolerance);
    const auto rd = driveResistance;

    // H(s) = (1 + g s + m s^2) / (1 + f s + m s^2)
    const auto m = ((rd * rf) * cs) * cf;
    const auto f = cf * rf + rd * cs;
    const auto g = cs * rf + f;

    // Bilinear transform with K = 2/T, every term scaled by T^2/4.
    const auto t = 1.0f / sampleRate;
    const auto t2 = t * t;

    const auto den0 = (4.0f * m + 2.0f * t * f) + t2;
    const auto den2 = (4.0f * m - 2.0f * t * f) + t2;
    const auto num0 = (4.0f * m + 2.0f * t * g) + t2;
    // Numerator and denominator share the 1 and m s^2 terms, so this middle term serves both b1
    // and a1. Each set of three terms sums to 4·t2, which makes the gain at DC exactly 1.
    const auto num1 = 2.0f * t2 - 8.0f * m;
    const auto num2 = (4.0f * m - 2.0f * t * g) + t2;

    b0 = num0 / den0;
    b1 = num1 / den0;
    b2 = num2 / den0;
    a1 = num1 / den0;
    a2 = den2 / den0;
    a0 = den0;
}

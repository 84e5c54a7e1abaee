#pragma once

// Reference designs for checking the stages' coefficients: an analog
// prototype taken through the bilinear transform, in double precision, written
// apart from the code under test; the response of a digital section; and how
// far a single-precision coefficient lies from its double-precision value.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <iomanip>
#include <limits>

namespace filter_design
{
    using Complex = std::complex<double>;
    constexpr double pi = 3.14159265358979323846;

    // The digital section, normalised (a0 = 1); denominator is the leading
    // denominator coefficient before normalisation.
    struct Digital
    {
        double b0, b1, b2, a1, a2;
        double denominator;
    };

    // H(s) = (n0 + n1 s + n2 s^2) / (d0 + d1 s + d2 s^2) with s = k (1 - 1/z) / (1 + 1/z):
    // k = 2 fs for the plain transform, k = w / tan (w / (2 fs)) to land the
    // analog frequency w (rad/s) exactly on its digital counterpart. A
    // first-order H leaves n2 = d2 = 0 and gets b2 = a2 = 0.
    inline Digital bilinear (double n0, double n1, double n2, double d0, double d1, double d2, double k)
    {
        const auto firstOrder = n2 == 0.0 && d2 == 0.0;

        // Numerator and denominator multiplied through by (1 + 1/z)^order.
        const auto transform = [k, firstOrder] (double c0, double c1, double c2, double out[3])
        {
            if (firstOrder)
            {
                out[0] = c0 + c1 * k;
                out[1] = c0 - c1 * k;
                out[2] = 0.0;
            }
            else
            {
                out[0] = c0 + c1 * k + c2 * k * k;
                out[1] = 2.0 * c0 - 2.0 * c2 * k * k;
                out[2] = c0 - c1 * k + c2 * k * k;
            }
        };

        double b[3], a[3];
        transform (n0, n1, n2, b);
        transform (d0, d1, d2, a);
        return { b[0] / a[0], b[1] / a[0], b[2] / a[0], a[1] / a[0], a[2] / a[0], a[0] };
    }

    // k for the plain transform at sample rate fs.
    inline double plain (double fs)                        { return 2.0 * fs; }

    // k that pre-warps frequency f (Hz) at sample rate fs.
    inline double prewarped (double f, double fs)          { return 2.0 * pi * f / std::tan (pi * f / fs); }

    // The analog frequency that the plain transform maps onto digital frequency f.
    inline double warped (double f, double fs)             { return fs / pi * std::tan (pi * f / fs); }

    // Magnitude of a digital section at frequency f.
    inline double digitalGain (double b0, double b1, double b2, double a1, double a2, double f, double fs)
    {
        const auto z1 = std::exp (Complex (0.0, -2.0 * pi * f / fs));
        return std::abs ((b0 + b1 * z1 + b2 * z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1));
    }

    // How far a coefficient that a stage or JUCE works out in float may lie
    // from the design in double. From component values or a corner frequency
    // to a coefficient is a dozen or so operations, each rounding by up to
    // half an ulp, a few of them magnified by a subtraction: they land within
    // about two and a half ulps. A wrong term in a formula moves a coefficient
    // by orders of magnitude more.
    constexpr double floatDesignUlps = 4.0;

    // Distance of a float coefficient from its double-precision value, in
    // units in the last place of a float of that size.
    inline double ulpsApart (float actual, double expected)
    {
        const auto nearest = std::abs ((float) expected);
        const auto ulp = (double) std::nextafter (nearest, std::numeric_limits<float>::infinity()) - (double) nearest;
        return std::abs ((double) actual - expected) / ulp;
    }

    inline ::testing::AssertionResult withinUlps (float actual, double expected, double maximum)
    {
        const auto ulps = ulpsApart (actual, expected);

        if (ulps <= maximum)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << std::setprecision (9) << actual << " vs " << expected
                                             << ": " << ulps << " ulps apart, more than " << maximum;
    }
}

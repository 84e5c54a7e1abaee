/*
 * A direct-form-I biquad with the cookbook low-pass, high-pass and band-pass coefficient setters.
 * Each setter computes raw coefficients and hands them to set(), which divides by the a0 term so
 * process() can run the difference equation with a leading 1. Coefficients can be reset between
 * samples without clearing the state.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

namespace sorvane::figures
{
    // A biquad in direct form I, whose coefficients may change while it
    // runs (formants that move, a filter that follows an envelope).
    struct Biquad
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        // The last two inputs and outputs; the setters leave them untouched, so a filter whose
        // coefficients move keeps running without a restart.
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

        double process (double x) noexcept
        {
            const auto y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1; x1 = x;
            y2 = y1; y1 = y;
            return y;
        }

        void set (double n0, double n1, double n2, double d0, double d1, double d2) noexcept
        {
            // Every coefficient is divided by d0, so the stored a1 and a2 belong to a denominator
            // whose first term is 1.
            b0 = n0 / d0; b1 = n1 / d0; b2 = n2 / d0; a1 = d1 / d0; a2 = d2 / d0;
        }

        // The cookbook forms.
        void lowPass (double sampleRate, double hz, double q) noexcept
        {
            const auto w = juce::MathConstants<double>::twoPi * hz / sampleRate, alpha = std::sin (w) / (2.0 * q), c = std::cos (w);
            // Worked: 12 kHz at 48 kHz, q 0.7071 gives w = pi/2, c = 0, alpha = 0.7071, so b0 = b2
            // = 0.2929, b1 = 0.5858, a1 = 0, a2 = 0.1716; at DC the gain is 1.1716 / 1.1716 = 1.
            set ((1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
        }

        void highPass (double sampleRate, double hz, double q) noexcept
        {
            const auto w = juce::MathConstants<double>::twoPi * hz / sampleRate, alpha = std::sin (w) / (2.0 * q), c = std::cos (w);
            set ((1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
        }

        // Unity gain at the centre.
        void bandPass (double sampleRate, double hz, double q) noexcept
        {
            const auto w = juce::MathConstants<double>::twoPi * hz / sampleRate, alpha = std::sin (w) / (2.0 * q), c = std::cos (w);
            // Scaling the numerator by alpha, with no b1 term, makes the gain exactly 1 at the
            // centre frequency and 0 at DC and Nyquist.
            set (alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
        }
    };
}

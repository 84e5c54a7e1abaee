/*
 * Synthesises the demo clip additively, sample by sample, into a cleared stereo buffer. Each
 * two-beat bar adds a down-strum and an up-strum of five plucked notes, plus a bass note and a
 * kick on each beat. The whole mix then goes through a cascade of four low-pass sections, is
 * scaled to a fixed peak and is faded out at its end. Every helper adds into the buffer rather
 * than overwriting it and clamps its end to the buffer's length. Nothing is random, so a given
 * sample rate always gives the same samples.
 */
#include "DemoClip.h"

#include <cmath>

namespace sorvane::tools
{
    namespace
    {
        constexpr double lengthSeconds = 6.0;
        // 80 beats a minute gives 0.75 s a beat; a bar here is two beats, so the six seconds hold
        // four chords.
        constexpr double beatSeconds = 60.0 / 80.0;
        constexpr double twoPi = juce::MathConstants<double>::twoPi;
        constexpr float peakLevel = 0.7f;   // -3 dBFS

        // Equal-tempered pitch from a MIDI note number: note 69 gives 440 Hz, 57 gives 220 Hz and
        // 45 gives 110 Hz.
        double frequencyOf (int midiNote)     { return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0); }

        // The bass note and the five string notes of one chord, all as MIDI note numbers.
        struct Chord
        {
            int bass;
            int notes[5];
        };

        // Guitar-like voicings, low string first.
        constexpr Chord progression[] {
            { 45, { 57, 64, 69, 72, 76 } },   // Am
            { 41, { 53, 60, 65, 69, 72 } },   // F
            { 48, { 48, 55, 60, 64, 67 } },   // C
            { 43, { 55, 59, 62, 67, 71 } },   // G
        };

        // A plucked string: harmonics that fall off with their number and die
        // away the faster the higher they are, a 4 ms attack and a short damp
        // when the next strum stops it.
        void addPluck (juce::AudioBuffer<float>& out, double sampleRate, double start, double stop,
                       double frequency, float level, float pan)
        {
            const auto first = (int) std::lround (start * sampleRate);
            const auto release = 0.06;
            // The sound runs 60 ms past stop, about four of the 15 ms damping time constants, so
            // it ends near e^-4 of its level; the end is clamped to the buffer's length.
            const auto last = juce::jmin (out.getNumSamples(), (int) std::lround ((stop + release) * sampleRate));
            // Constant-power panning over a quarter turn: pan -1 gives all left, +1 all right, and
            // 0 gives 0.707 of the level on each side.
            const auto left = level * std::cos ((pan + 1.0f) * juce::MathConstants<float>::pi / 4.0f);
            const auto right = level * std::sin ((pan + 1.0f) * juce::MathConstants<float>::pi / 4.0f);
            // Only harmonics up to about 7 kHz are summed, and never more than 30: a 110 Hz note
            // gets 30, and a 329.6 Hz note (MIDI 64) gets 21.
            const auto harmonics = juce::jmin (30, (int) (7000.0 / frequency));

            for (int i = first; i < last; ++i)
            {
                const auto t = (i - first) / sampleRate;
                auto sample = 0.0;

                // Harmonic h has amplitude h^-0.35 and decays at 0.6 + 0.1 h per second, so the
                // fundamental rings longest.
                for (int h = 1; h <= harmonics; ++h)
                    sample += std::pow (h, -0.35) * std::exp (-t * (0.6 + 0.1 * h)) * std::sin (twoPi * frequency * h * t);

                const auto attack = juce::jmin (1.0, t / 0.004);
                // Once t + start passes stop, an extra exponential damp with a 15 ms time constant
                // takes over on top of the natural decay.
                const auto damp = t + start > stop ? std::exp (-(t + start - stop) / 0.015) : 1.0;
                const auto value = (float) (sample * attack * damp);

                out.addSample (0, i, left * value);
                out.addSample (1, i, right * value);
            }
        }

        // A bass note lasting exactly one beat: a fundamental plus its octave at a quarter of the
        // level, a 6 ms attack, a decay of 2.5 per second and a 20 ms fade that reaches zero at
        // the beat's end, identical on both channels.
        void addBass (juce::AudioBuffer<float>& out, double sampleRate, double start, double frequency)
        {
            const auto first = (int) std::lround (start * sampleRate);
            const auto last = juce::jmin (out.getNumSamples(), first + (int) (beatSeconds * sampleRate));

            for (int i = first; i < last; ++i)
            {
                const auto t = (i - first) / sampleRate;
                const auto envelope = juce::jmin (1.0, t / 0.006) * std::exp (-t * 2.5) * juce::jmin (1.0, (beatSeconds - t) / 0.02);
                const auto value = (float) (0.2 * envelope * (std::sin (twoPi * frequency * t) + 0.25 * std::sin (twoPi * 2.0 * frequency * t)));
                out.addSample (0, i, value);
                out.addSample (1, i, value);
            }
        }

        // A soft kick: a sine falling from 110 Hz to 45 Hz.
        void addKick (juce::AudioBuffer<float>& out, double sampleRate, double start)
        {
            const auto first = (int) std::lround (start * sampleRate);
            const auto last = juce::jmin (out.getNumSamples(), first + (int) (0.4 * sampleRate));
            auto phase = 0.0;

            for (int i = first; i < last; ++i)
            {
                const auto t = (i - first) / sampleRate;
                const auto frequency = 45.0 + 65.0 * std::exp (-t / 0.035);
                // The phase is accumulated step by step rather than computed as frequency times t,
                // so the falling pitch sweeps smoothly without jumps.
                phase += twoPi * frequency / sampleRate;
                const auto value = (float) (0.2 * juce::jmin (1.0, t / 0.002) * std::exp (-t / 0.12) * std::sin (phase));
                out.addSample (0, i, value);
                out.addSample (1, i, value);
            }
        }
    }

    juce::AudioBuffer<float> makeDemoClip (double sampleRate)
    {
        // At 44100 Hz this is 264600 samples; the buffer is cleared because every helper adds into
        // it.
        juce::AudioBuffer<float> out (2, (int) std::lround (lengthSeconds * sampleRate));
        out.clear();

        // 6 / 1.5 gives four bars, one chord each, so the progression plays once.
        const auto numChords = (int) (lengthSeconds / (2.0 * beatSeconds));

        for (int bar = 0; bar < numChords; ++bar)
        {
            const auto& chord = progression[bar % 4];
            const auto downbeat = bar * 2.0 * beatSeconds;
            const auto offbeat = downbeat + beatSeconds;
            const auto next = downbeat + 2.0 * beatSeconds;

            // A down-strum on the first beat, a lighter up-strum on the second.
            for (int n = 0; n < 5; ++n)
            {
                // Strings fan out from -0.45 for the lowest to +0.45 for the highest, in steps of
                // 0.225.
                const auto pan = -0.45f + 0.225f * (float) n;
                const auto f = frequencyOf (chord.notes[n]);
                // The down-strum sounds the strings 18 ms apart, lowest first, and each is damped
                // at the offbeat, when the up-strum begins.
                addPluck (out, sampleRate, downbeat + 0.018 * n, offbeat, f, 0.16f, pan);
                // The up-strum starts from the highest string, 14 ms apart, with the top three
                // strings louder than the bottom two; it is damped at the next bar.
                addPluck (out, sampleRate, offbeat + 0.014 * (4 - n), next, f, n >= 2 ? 0.11f : 0.05f, pan);
            }

            // The bass plays an octave under the chord's bass note: 45 becomes 33, which is 55 Hz.
            addBass (out, sampleRate, downbeat, frequencyOf (chord.bass - 12));
            addBass (out, sampleRate, offbeat, frequencyOf (chord.bass - 12));
            addKick (out, sampleRate, downbeat);
            addKick (out, sampleRate, offbeat);
        }

        // The dull part: an eighth-order Butterworth low-pass at 3 kHz, 48 dB
        // per octave, as if through a blanket.
        for (int channel = 0; channel < out.getNumChannels(); ++channel)
        {
            // Each pass is a second-order section at 3 kHz with its own Q, and four in series make
            // the eighth-order response; each section is a fresh filter, so its state starts at
            // zero.
            for (auto q : { 0.5098, 0.6013, 0.9000, 2.5629 })
            {
                juce::IIRFilter lowPass;
                lowPass.setCoefficients (juce::IIRCoefficients::makeLowPass (sampleRate, 3000.0, q));
                lowPass.processSamples (out.getWritePointer (channel), out.getNumSamples());
            }
        }

        // getMagnitude gives the largest absolute sample over both channels, and the gain brings
        // it to peakLevel; a silent buffer is left alone to avoid dividing by zero.
        const auto peak = out.getMagnitude (0, out.getNumSamples());

        if (peak > 0.0f)
            out.applyGain (peakLevel / peak);

        // 30 ms, which is 1323 samples at 44100 Hz, ramped linearly from full level to zero at the
        // clip's end.
        const auto fade = (int) (0.03 * sampleRate);
        out.applyGainRamp (out.getNumSamples() - fade, fade, 1.0f, 0.0f);
        return out;
    }
}

/*
 * Synthesises a fixed set of stereo test clips (voices, guitar, drums, bass, pads and mixes of
 * them) sample by sample, from band-limited sawtooths, a plucked delay line, square-wave metal and
 * filtered noise. Each maker renders into a buffer of materialSeconds, shapes it with Biquad
 * filters through applyFilter and scales it with normalise to the fixed peak. Every noise source
 * is a juce::Random with a fixed seed, and each maker draws from it in a fixed order, so changing
 * the order of calls or the number of draws changes the samples. makeMaterials renders each part
 * once, reuses the buffers for the mix and its muffled copy, and appends the demo clip at its own
 * rate.
 */
#include "Material.h"

#include "DemoClip.h"
#include "FilterSection.h"

#include <cmath>

namespace sorvane::figures
{
    namespace
    {
        constexpr double twoPi = juce::MathConstants<double>::twoPi;
        constexpr float peakLevel = 0.7079458f;   // -3 dBFS, as the demo clip peaks

        // Equal-tempered MIDI note to Hz with note 69 at 440 Hz, so note 57 gives 220 Hz and 64
        // gives about 329.6 Hz; fractional notes glide smoothly.
        double frequencyOf (double midiNote)   { return 440.0 * std::pow (2.0, (midiNote - 69.0) / 12.0); }

        // Rounds to the nearest sample, so 0.12 s at 48 kHz is sample 5760.
        int sampleAt (double seconds, double sampleRate)   { return (int) std::lround (seconds * sampleRate); }

        enum class Pass { low, high, band };

        // A fixed filter over every channel of a buffer.
        void applyFilter (juce::AudioBuffer<float>& buffer, double sampleRate, Pass pass, double hz, double q)
        {
            // Each channel gets a fresh Biquad, so the filter state of one channel never carries
            // into the next while both use the same coefficients.
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            {
                Biquad filter;

                switch (pass)
                {
                    case Pass::low:  filter.lowPass (sampleRate, hz, q); break;
                    case Pass::high: filter.highPass (sampleRate, hz, q); break;
                    case Pass::band: filter.bandPass (sampleRate, hz, q); break;
                }

                auto* samples = buffer.getWritePointer (channel);

                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    samples[i] = (float) filter.process (samples[i]);
            }
        }

        // Butterworth low-pass of order 2 * sections.
        void butterworthLowPass (juce::AudioBuffer<float>& buffer, double sampleRate, double hz, int sections)
        {
            for (int k = 0; k < sections; ++k)
            {
                // Butterworth section k of N has Q = 1 / (2 cos((2k+1)π / 4N)). With one section
                // the angle is π/4 and Q is 0.707; with two, π/8 and 3π/8 give Q of about 0.541
                // and 1.307, cascaded into a fourth-order, 24 dB/octave slope.
                const auto angle = juce::MathConstants<double>::pi * (2.0 * k + 1.0) / (4.0 * sections);
                applyFilter (buffer, sampleRate, Pass::low, hz, 1.0 / (2.0 * std::cos (angle)));
            }
        }

        void normalise (juce::AudioBuffer<float>& buffer)
        {
            // The peak is taken across all channels, so stereo balance is kept by the single gain.
            const auto peak = buffer.getMagnitude (0, buffer.getNumSamples());

            // A silent buffer is left as it is, which avoids dividing by zero.
            if (peak > 0.0f)
                buffer.applyGain (peakLevel / peak);
        }

        // Fixed-seed white noise in [-1, 1).
        struct Noise
        {
            explicit Noise (juce::int64 seed) : random (seed) {}
            // Maps nextDouble's [0, 1) onto [-1, 1).
            double next() noexcept   { return 2.0 * random.nextDouble() - 1.0; }
            juce::Random random;
        };

        // A band-limited sawtooth by its harmonics (amplitude 1/h), summed by
        // the Chebyshev recurrence sin((h+1)x) = 2 cos(x) sin(hx) - sin((h-1)x).
        double sawtooth (double phase, int harmonics) noexcept
        {
            // previous starts at sin(0) = 0 and current at sin(phase), so each pass adds
            // sin(h·phase)/h and steps to sin((h+1)·phase) with one cosine and one sine per call;
            // harmonics = 1 gives a plain sine.
            const auto twoCos = 2.0 * std::cos (phase);
            double previous = 0.0, current = std::sin (phase), sum = 0.0;

            for (int h = 1; h <= harmonics; ++h)
            {
                sum += current / h;
                const auto next = twoCos * current - previous;
                previous = current;
                current = next;
            }

            return sum;
        }

        void addPanned (juce::AudioBuffer<float>& out, int index, double value, double pan)
        {
            // Samples outside the buffer are dropped, so events that start before zero or run past
            // the end are clipped at the edges.
            if (index < 0 || index >= out.getNumSamples())
                return;

            // Constant-power pan: pan from -1 to 1 maps to an angle from 0 to π/2. The √2 factor
            // makes the centre (π/4, cos = sin = 0.707) unity on both channels; pan -0.4 gives an
            // angle of about 0.47 rad, so about 1.26 left and 0.64 right. The output must have two
            // channels.
            const auto angle = (pan + 1.0) * juce::MathConstants<double>::pi / 4.0;
            out.addSample (0, index, (float) (value * std::cos (angle) * juce::MathConstants<double>::sqrt2));
            out.addSample (1, index, (float) (value * std::sin (angle) * juce::MathConstants<double>::sqrt2));
        }

        //==============================================================================
        // A voice: a glottal buzz with breath noise through five formant
        // band-passes, with sibilants and plosives before the vowels.
        struct Vowel { double formants[5]; };

        // Centre frequencies in Hz of the five formant band-passes used by makeVoice.
        constexpr Vowel vowelA { { 800, 1150, 2900, 3900, 4950 } };
        constexpr Vowel vowelE { { 400, 2100, 2800, 3600, 4950 } };
        constexpr Vowel vowelI { { 300, 2300, 3000, 3700, 4950 } };
        constexpr Vowel vowelO { { 450,  800, 2830, 3500, 4950 } };
        constexpr Vowel vowelU { { 325,  700, 2530, 3500, 4950 } };

        // Chooses the noise burst addConsonant puts before a vowel; breath also adds decaying
        // breath noise at the start of the vowel itself.
        enum class Onset { none, breath, sibilant, plosive, fricative };

        struct Syllable
        {
            double start, length;       // of the vowel, seconds
            double noteStart, noteEnd;  // pitch glides between these (MIDI note numbers, fractional)
            const Vowel* vowel;
            Onset onset;
            // Scales both the vowel and, through the style's consonantLevel, its consonant.
            double level;
        };

        struct VoiceStyle
        {
            double breathiness;     // breath noise against the buzz
            double vibratoDepth;    // semitones
            double attack, release; // seconds
            double consonantLevel;
        };

        // The burst ends exactly where the vowel starts. It draws from the same Noise as the
        // vowels, so its length changes every later noise value.
        void addConsonant (juce::AudioBuffer<float>& out, double sampleRate, double vowelStart, Onset onset, double level, Noise& noise)
        {
            struct Shape { double length, centre, q, highPass, gain; };
            Shape shape {};

            switch (onset)
            {
                case Onset::sibilant:  shape = { 0.110, 7000.0, 1.4, 4500.0, 0.30 }; break;
                case Onset::plosive:   shape = { 0.018, 3800.0, 0.9, 1500.0, 0.55 }; break;
                case Onset::fricative: shape = { 0.080, 5500.0, 0.7, 2500.0, 0.10 }; break;
                case Onset::breath:    shape = { 0.070, 1800.0, 0.6,  800.0, 0.06 }; break;
                case Onset::none:      return;
            }

            Biquad band, high;
            band.bandPass (sampleRate, shape.centre, shape.q);
            high.highPass (sampleRate, shape.highPass, 0.707);

            // A sibilant before a vowel at 1.24 s starts at 1.13 s and lasts 0.110 × 48000 = 5280
            // samples.
            const auto first = sampleAt (vowelStart - shape.length, sampleRate);
            const auto count = sampleAt (shape.length, sampleRate);

            for (int i = 0; i < count; ++i)
            {
                const auto t = i / (double) count;
                // Plosives decay from 1 to e^-4, about 0.018, over the burst; the other onsets
                // rise and fall as a half sine arch that is zero at both ends.
                const auto envelope = onset == Onset::plosive ? std::exp (-t * 4.0) : std::sin (juce::MathConstants<double>::pi * t);
                const auto value = high.process (band.process (noise.next())) * envelope * shape.gain * level;
                addPanned (out, first + i, value, 0.0);
            }
        }

        juce::AudioBuffer<float> makeVoice (double sampleRate, const std::vector<Syllable>& syllables, const VoiceStyle& style,
                                            juce::int64 seed)
        {
            // The length is fixed at materialSeconds, 288000 samples at 48 kHz; any syllable that
            // runs past it is cut by addPanned.
            juce::AudioBuffer<float> out (2, sampleAt (materialSeconds, sampleRate));
            out.clear();
            Noise noise (seed);
            // Formant Q is centre over bandwidth, so vowelA's first formant at 800 Hz with 80 Hz
            // bandwidth gets Q 10.
            const double gains[5] { 1.0, 0.55, 0.35, 0.22, 0.14 };
            const double bandwidths[5] { 80.0, 100.0, 130.0, 170.0, 220.0 };

            for (const auto& syllable : syllables)
            {
                addConsonant (out, sampleRate, syllable.start, syllable.onset, syllable.level * style.consonantLevel, noise);

                // Filters are made per syllable, so their ringing state restarts at each syllable.
                Biquad formants[5], breathFilter;

                for (int f = 0; f < 5; ++f)
                    formants[f].bandPass (sampleRate, syllable.vowel->formants[f], syllable.vowel->formants[f] / bandwidths[f]);

                breathFilter.highPass (sampleRate, 1200.0, 0.707);

                const auto first = sampleAt (syllable.start, sampleRate);
                const auto count = sampleAt (syllable.length, sampleRate);
                auto phase = 0.0;

                for (int i = 0; i < count; ++i)
                {
                    const auto t = i / sampleRate;
                    // The pitch moves linearly from noteStart to noteEnd over the vowel's length.
                    const auto glide = juce::jlimit (0.0, 1.0, t / syllable.length);
                    // A 5.5 Hz vibrato, in semitones, fades in between 0.15 s and 0.45 s into the
                    // vowel, so short syllables keep a steady pitch.
                    const auto vibrato = style.vibratoDepth * std::sin (twoPi * 5.5 * t) * juce::jlimit (0.0, 1.0, (t - 0.15) / 0.3);
                    const auto f0 = frequencyOf (syllable.noteStart + (syllable.noteEnd - syllable.noteStart) * glide + vibrato);
                    // The phase stays in [0, 2π), which keeps its precision over long notes.
                    phase = std::fmod (phase + twoPi * f0 / sampleRate, twoPi);

                    // Keeps the top harmonic under the lower of 12 kHz and 0.45 × the rate; at 48
                    // kHz the cap is 12 kHz, so 220 Hz gets 54 harmonics. At least one is always
                    // kept.
                    const auto harmonics = juce::jmax (1, (int) (juce::jmin (12000.0, 0.45 * sampleRate) / f0));
                    // A breath onset adds three times extra breath noise that decays with a 60 ms
                    // time constant.
                    const auto onsetBreath = syllable.onset == Onset::breath ? 3.0 * std::exp (-t / 0.06) : 0.0;
                    const auto source = sawtooth (phase, harmonics)
                                      + (style.breathiness + onsetBreath) * 4.0 * breathFilter.process (noise.next());

                    auto voiced = 0.0;

                    for (int f = 0; f < 5; ++f)
                        voiced += gains[f] * formants[f].process (source);

                    // A linear attack up to 1 over style.attack and a ramp down to 0 at the
                    // vowel's end over style.release; with a 0.04 s attack, t = 0.02 s gives 0.5.
                    const auto envelope = juce::jmin (1.0, t / style.attack)
                                        * juce::jlimit (0.0, 1.0, (syllable.length - t) / style.release);
                    addPanned (out, first + i, voiced * envelope * syllable.level, 0.0);
                }
            }

            return out;
        }

        // A sung phrase, breathy and close, with vibrato on the held notes.
        juce::AudioBuffer<float> makeSungVocal (double sampleRate)
        {
            // Fields run start, length, noteStart, noteEnd, vowel, onset, level; the third and
            // last syllables glide between their two notes.
            const std::vector<Syllable> phrase {
                { 0.12, 0.55, 57, 57, &vowelA, Onset::breath,   0.9 },
                { 0.72, 0.45, 60, 60, &vowelE, Onset::plosive,  0.8 },
                { 1.24, 0.90, 63.7, 64, &vowelA, Onset::sibilant, 1.0 },
                { 2.20, 0.40, 62, 62, &vowelO, Onset::none,     0.8 },
                { 2.66, 0.46, 60, 60, &vowelI, Onset::sibilant, 0.85 },
                { 3.22, 1.05, 59, 59, &vowelA, Onset::breath,   1.0 },
                { 4.40, 0.44, 57, 57, &vowelE, Onset::plosive,  0.8 },
                { 4.94, 0.95, 55.6, 55, &vowelU, Onset::sibilant, 0.9 },
            };

            // The style is breathiness 0.16, vibrato 0.35 semitone, attack 0.04 s, release 0.08 s,
            // consonant level 1; seed 1001 fixes the noise.
            auto out = makeVoice (sampleRate, phrase, { 0.16, 0.35, 0.04, 0.08, 1.0 }, 1001);

            // A close microphone that has a little less top than the voice.
            applyFilter (out, sampleRate, Pass::low, 10000.0, 0.707);
            normalise (out);
            return out;
        }

        // Two phrases of speech: short syllables on a falling low voice, with
        // the consonants that carry intelligibility.
        juce::AudioBuffer<float> makeSpeech (double sampleRate)
        {
            const Vowel* vowels[] { &vowelA, &vowelE, &vowelI, &vowelO, &vowelU, &vowelE, &vowelA };
            const Onset onsets[] { Onset::plosive, Onset::sibilant, Onset::none, Onset::fricative, Onset::plosive, Onset::none, Onset::sibilant };
            std::vector<Syllable> syllables;
            // The fixed seed fixes the syllable sequence. Each syllable draws five values in order
            // (length, pitch, vowel, level, gap), so reordering the draws changes the speech.
            juce::Random pattern (2002);

            for (auto [phraseStart, phraseEnd] : { std::pair { 0.15, 2.75 }, std::pair { 3.25, 5.80 } })
            {
                auto t = phraseStart;
                int n = 0;

                // Syllables stop starting 0.2 s before the phrase end, though the last one may
                // still run past it.
                while (t < phraseEnd - 0.2)
                {
                    // Syllables last 0.11 to 0.23 s, and the gaps after them add 0.08 to 0.14 s.
                    const auto length = 0.11 + 0.12 * pattern.nextDouble();
                    const auto progress = (t - phraseStart) / (phraseEnd - phraseStart);
                    // The pitch falls four semitones across the phrase from note 49 (about 138.6
                    // Hz) plus up to 1.5 semitones of spread, and each syllable glides one
                    // semitone down.
                    const auto pitch = 49.0 - 4.0 * progress + 1.5 * pattern.nextDouble();
                    const auto index = pattern.nextInt (7);
                    // The vowel starts 0.06 s after t. The onset index is shifted by the syllable
                    // count n, so a vowel does not always take the same consonant.
                    syllables.push_back ({ t + 0.06, length, pitch, pitch - 1.0, vowels[index], onsets[(index + n) % 7],
                                           0.75 + 0.25 * pattern.nextDouble() });
                    t += length + 0.08 + 0.06 * pattern.nextDouble();
                    ++n;
                }
            }

            // No vibrato and short envelopes, for speech rather than singing.
            auto out = makeVoice (sampleRate, syllables, { 0.04, 0.0, 0.015, 0.03, 1.0 }, 2003);

            // A plain dynamic microphone: little above 7 kHz.
            applyFilter (out, sampleRate, Pass::low, 7000.0, 0.707);
            applyFilter (out, sampleRate, Pass::high, 80.0, 0.707);
            normalise (out);
            return out;
        }

        //==============================================================================
        // Fingerpicked steel strings: a plucked string (a delay line whose
        // loop averages two neighbours and loses a little each pass) excited by
        // a burst of filtered noise that misses the string's node at the pick.
        void addString (juce::AudioBuffer<float>& out, double sampleRate, double start, double midiNote, double level, double pan,
                        Noise& noise)
        {
            // Delay length in samples. The 0.5 subtracted accounts for the half-sample delay of
            // the two-point average in the loop below; note 40 (82.4 Hz) gives 48000/82.4 - 0.5,
            // rounded to 582. The floor is 4.
            const auto period = juce::jmax (4, (int) std::lround (sampleRate / frequencyOf (midiNote) - 0.5));
            std::vector<double> line ((size_t) period + 1, 0.0);

            // Excitation: noise, softened by a one-pole (the pick's brightness),
            // then a comb for the pick position at a fifth of the string.
            std::vector<double> burst ((size_t) period);
            auto smooth = 0.0;

            for (auto& value : burst)
            {
                // A one-pole low-pass with coefficient 0.55 softens the noise.
                smooth += 0.55 * (noise.next() - smooth);
                value = smooth;
            }

            // Subtracting the burst delayed by a fifth of the period notches the harmonics a pick
            // at that point would not excite; a period of 582 gives a delay of 116.
            const auto pick = juce::jmax (1, period / 5);

            for (int i = 0; i < period; ++i)
                line[(size_t) i] = burst[(size_t) i] - (i >= pick ? burst[(size_t) (i - pick)] : 0.0);

            const auto first = sampleAt (start, sampleRate);
            const auto count = sampleAt (2.5, sampleRate);
            // The loop passes f0 times a second, so after 0.9·f0 passes, 0.9 s, the amplitude
            // halves; for 82.4 Hz the loss is about 0.9907 per pass.
            const auto loss = std::pow (0.5, 1.0 / (0.9 * frequencyOf (midiNote)));   // about -6 dB in 0.9 s
            size_t position = 0;
            auto previous = 0.0;

            // Each note rings for 2.5 s or until the buffer ends.
            for (int i = 0; i < count && first + i < out.getNumSamples(); ++i)
            {
                const auto current = line[position];
                // The sample is output unchanged, and what is written back is its average with the
                // sample before, scaled by the loss, so high harmonics die faster than low ones.
                const auto averaged = loss * 0.5 * (current + previous);
                previous = current;
                line[position] = averaged;
                position = (position + 1) % (size_t) period;
                addPanned (out, first + i, current * level, pan);
            }
        }

        juce::AudioBuffer<float> makeGuitar (double sampleRate)
        {
            struct Chord { double notes[6]; };
            constexpr Chord chords[] {
                { { 40, 47, 52, 55, 59, 64 } },   // Em
                { { 48, 52, 55, 60, 64, 67 } },   // C
                { { 43, 47, 50, 55, 59, 67 } },   // G
                { { 38, 45, 50, 57, 62, 66 } },   // D
            };
            // Indices into the chord's six notes, low string first.
            constexpr int pattern[8] { 0, 3, 4, 5, 1, 3, 4, 5 };   // thumb on the low strings, fingers above

            juce::AudioBuffer<float> out (2, sampleAt (materialSeconds, sampleRate));
            out.clear();
            Noise noise (3001);
            // Four bars of eight eighths fill the clip: 6 / 4 / 8 = 0.1875 s.
            const auto eighth = materialSeconds / 4.0 / 8.0;

            for (int bar = 0; bar < 4; ++bar)
                for (int step = 0; step < 8; ++step)
                {
                    const auto string = pattern[step];
                    const auto accent = step == 0 || step == 4 ? 1.0 : 0.75;
                    // Notes start 20 ms after the grid; pan runs from -0.4 on the lowest string to
                    // +0.4 on the highest; steps 0 and 4 are accented.
                    addString (out, sampleRate, (bar * 8 + step) * eighth + 0.02, chords[bar].notes[string], accent,
                               -0.4 + 0.16 * string, noise);
                }

            // The body's warmth and a microphone a foot away.
            applyFilter (out, sampleRate, Pass::low, 9000.0, 0.707);
            applyFilter (out, sampleRate, Pass::high, 70.0, 0.707);
            normalise (out);
            return out;
        }

        //==============================================================================
        // Drums. The metal is six detuned square waves, as analog drum
        // machines make it, with noise; each hit is its own function.
        double metal (double t, double scale) noexcept
        {
            constexpr double partials[] { 205.3, 304.4, 369.6, 522.7, 540.0, 800.0 };
            auto sum = 0.0;

            // The sign of each sine makes a square wave; scale multiplies every partial.
            for (auto hz : partials)
                sum += std::sin (twoPi * hz * scale * t) >= 0.0 ? 1.0 : -1.0;

            // Dividing by six keeps the sum in [-1, 1].
            return sum / 6.0;
        }

        void addKick (juce::AudioBuffer<float>& out, double sampleRate, double start, double level, Noise& noise)
        {
            const auto first = sampleAt (start, sampleRate);
            auto phase = 0.0;
            Biquad click;
            click.highPass (sampleRate, 2000.0, 0.707);

            for (int i = 0; i < sampleAt (0.45, sampleRate); ++i)
            {
                const auto t = i / sampleRate;
                // The pitch sweeps from 158 Hz down to 48 Hz with a 30 ms time constant; the phase
                // is accumulated rather than computed from t, so the sweep stays continuous.
                phase += twoPi * (48.0 + 110.0 * std::exp (-t / 0.03)) / sampleRate;
                // A 1 ms ramp in avoids a step at the onset, and the body decays with a 160 ms
                // time constant.
                const auto body = std::sin (phase) * std::exp (-t / 0.16) * juce::jmin (1.0, t / 0.001);
                const auto beater = click.process (noise.next()) * std::exp (-t / 0.003) * 0.5;
                addPanned (out, first + i, (body + beater) * level, 0.0);
            }
        }

        void addSnare (juce::AudioBuffer<float>& out, double sampleRate, double start, double level, Noise& noise)
        {
            const auto first = sampleAt (start, sampleRate);
            Biquad band, high;
            band.bandPass (sampleRate, 3200.0, 0.5);
            high.highPass (sampleRate, 1200.0, 0.707);

            for (int i = 0; i < sampleAt (0.4, sampleRate); ++i)
            {
                const auto t = i / sampleRate;
                // Two shell tones decay with a 70 ms time constant, while the filtered wire noise
                // lasts longer at 140 ms.
                const auto shell = (std::sin (twoPi * 185.0 * t) + 0.6 * std::sin (twoPi * 330.0 * t)) * std::exp (-t / 0.07);
                const auto wires = high.process (band.process (noise.next())) * std::exp (-t / 0.14) * 2.2;
                addPanned (out, first + i, (0.6 * shell + wires) * level * juce::jmin (1.0, t / 0.0007), 0.05);
            }
        }

        void addCymbal (juce::AudioBuffer<float>& out, double sampleRate, double start, double level, double decay,
                        double scale, double highPass, double pan, Noise& noise)
        {
            const auto first = sampleAt (start, sampleRate);
            Biquad high, steeper, band;
            high.highPass (sampleRate, highPass, 0.707);
            // Two identical high-passes in series give a fourth-order slope.
            steeper.highPass (sampleRate, highPass, 0.707);
            band.bandPass (sampleRate, 10000.0, 0.6);

            // The hit lasts seven decay constants (exp(-7) ≈ 0.0009) but no more than 2.5 s: 0.035
            // gives 0.245 s, and 0.9 is capped at 2.5 s.
            for (int i = 0; i < sampleAt (juce::jmin (2.5, decay * 7.0), sampleRate); ++i)
            {
                const auto t = i / sampleRate;
                const auto source = 0.7 * metal (t, scale) + 0.5 * noise.next();
                const auto value = steeper.process (high.process (source)) + 0.5 * band.process (source);
                addPanned (out, first + i, value * std::exp (-t / decay) * level * juce::jmin (1.0, t / 0.0005), pan);
            }
        }

        // A zero level skips that drum entirely, so it draws no noise either.
        struct DrumBalance { double kick, snare, hats, ride, crash; };

        // 100 bpm, sixteen steps to the bar: kick on 1, 3 and the "and" of 3,
        // snare on 2 and 4 with a ghost note, closed hats on the eighths, an
        // open hat before the bar line, ride on the quarters and a crash at
        // the top of the first and third bars.
        juce::AudioBuffer<float> makeDrums (double sampleRate, const DrumBalance& balance, juce::int64 seed)
        {
            juce::AudioBuffer<float> out (2, sampleAt (materialSeconds, sampleRate));
            out.clear();
            Noise noise (seed);
            // A sixteenth at 100 bpm is 0.15 s, so the 6 s clip holds about 40 steps, two and a
            // half bars.
            const auto step = 60.0 / 100.0 / 4.0;
            const auto steps = (int) (materialSeconds / step);

            for (int s = 0; s < steps; ++s)
            {
                // Hits sit 10 ms after the grid.
                const auto t = s * step + 0.01;
                const auto inBar = s % 16;

                if (balance.kick > 0.0 && (inBar == 0 || inBar == 8 || inBar == 10))
                    addKick (out, sampleRate, t, balance.kick, noise);

                if (balance.snare > 0.0 && (inBar == 4 || inBar == 12 || inBar == 15))
                    addSnare (out, sampleRate, t, balance.snare * (inBar == 15 ? 0.3 : 1.0), noise);

                // Hats fall on the eighths and are quieter off the quarters; step 14 rings for
                // 0.25 s as the open hat, the rest for 35 ms.
                if (balance.hats > 0.0 && inBar % 2 == 0)
                    addCymbal (out, sampleRate, t, balance.hats * (inBar % 4 == 0 ? 1.0 : 0.7), inBar == 14 ? 0.25 : 0.035,
                               1.0, 6500.0, 0.35, noise);

                if (balance.ride > 0.0 && inBar % 4 == 0)
                    addCymbal (out, sampleRate, t, balance.ride, 0.9, 1.7, 3000.0, -0.4, noise);

                // Counted on the whole clip rather than the bar, so crashes fall at steps 0 and
                // 32, the first and third bars.
                if (balance.crash > 0.0 && s % 32 == 0)
                    addCymbal (out, sampleRate, t, balance.crash, 1.6, 0.85, 2000.0, 0.5, noise);
            }

            return out;
        }

        juce::AudioBuffer<float> makeDrumBus (double sampleRate)
        {
            // Kick, snare and a little hat only; the zero ride and crash levels leave them out.
            auto out = makeDrums (sampleRate, { 1.0, 0.8, 0.18, 0.0, 0.0 }, 4001);

            // A bus with a dull snare: the top rolls off from 6 kHz.
            applyFilter (out, sampleRate, Pass::low, 6000.0, 0.707);
            normalise (out);
            return out;
        }

        juce::AudioBuffer<float> makeOverheads (double sampleRate)
        {
            auto out = makeDrums (sampleRate, { 1.0, 1.0, 0.1, 0.05, 0.08 }, 5001);

            // A pair of overheads: the kit's low end thinned out.
            applyFilter (out, sampleRate, Pass::high, 60.0, 0.707);
            applyFilter (out, sampleRate, Pass::low, 14000.0, 0.707);
            normalise (out);
            return out;
        }

        //==============================================================================
        // A picked bass line in eighths at 100 bpm: a sawtooth through a
        // low-pass that opens at each pick stroke and closes within a few
        // tens of milliseconds, with the click of the pick on the string.
        juce::AudioBuffer<float> makeBass (double sampleRate)
        {
            // Twenty eighths of 0.3 s fill the 6 s clip.
            constexpr int line[] { 28, 28, 40, 28, 31, 31, 43, 31, 33, 33, 45, 33, 26, 26, 38, 35, 28, 28, 40, 31 };
            const auto eighth = 60.0 / 100.0 / 2.0;

            juce::AudioBuffer<float> out (2, sampleAt (materialSeconds, sampleRate));
            out.clear();
            Noise noise (6001);

            for (int n = 0; n < (int) std::size (line); ++n)
            {
                const auto first = sampleAt (n * eighth, sampleRate);
                const auto count = sampleAt (eighth, sampleRate);
                const auto f0 = frequencyOf (line[n]);
                // For note 28 (about 41.2 Hz) at 48 kHz this is 524 harmonics.
                const auto harmonics = (int) (0.45 * sampleRate / f0);
                Biquad filter, click;
                click.bandPass (sampleRate, 2500.0, 0.8);
                auto phase = 0.0;

                for (int i = 0; i < count; ++i)
                {
                    const auto t = i / sampleRate;

                    // Coefficients are recomputed every 16 samples as the cutoff falls from 3000
                    // Hz toward 300 Hz with a 25 ms time constant.
                    if (i % 16 == 0)
                        filter.lowPass (sampleRate, 300.0 + 2700.0 * std::exp (-t / 0.025), 0.8);

                    phase = std::fmod (phase + twoPi * f0 / sampleRate, twoPi);
                    // A 2 ms attack, a fall from 1 to 0.7 with an 80 ms time constant, and a 15 ms
                    // fade before the note's end.
                    const auto envelope = juce::jmin (1.0, t / 0.002) * (0.7 + 0.3 * std::exp (-t / 0.08))
                                        * juce::jlimit (0.0, 1.0, (eighth - t) / 0.015);
                    const auto pick = 0.15 * click.process (noise.next()) * std::exp (-t / 0.004);
                    addPanned (out, first + i, filter.process (sawtooth (phase, harmonics)) * envelope + pick, 0.0);
                }
            }

            // A DI box and an amplifier's cabinet: nothing much above 5 kHz.
            applyFilter (out, sampleRate, Pass::low, 5000.0, 0.707);
            normalise (out);
            return out;
        }

        // Soft pads: two chords of detuned sawtooth pairs, slow to swell and
        // to fade, through a gentle low-pass.
        juce::AudioBuffer<float> makePads (double sampleRate)
        {
            struct Chord { double start, length; std::vector<double> notes; };
            // The chords overlap between 2.9 and 3.3 s, so the fades cross.
            const Chord chords[] {
                { 0.0, 3.3, { 48, 55, 59, 62, 64 } },    // Cmaj9
                { 2.9, 3.1, { 45, 52, 55, 59, 60, 64 } } // Am9
            };

            juce::AudioBuffer<float> out (2, sampleAt (materialSeconds, sampleRate));
            out.clear();

            for (const auto& chord : chords)
                for (size_t v = 0; v < chord.notes.size(); ++v)
                    for (auto detune : { -0.07, 0.07 })
                    {
                        const auto f0 = frequencyOf (chord.notes[v] + detune);
                        // Harmonics stop below 6 kHz: note 48 (130.8 Hz) gets 45.
                        const auto harmonics = (int) (6000.0 / f0);
                        const auto pan = detune < 0.0 ? -0.6 : 0.6;
                        const auto first = sampleAt (chord.start, sampleRate);
                        const auto count = sampleAt (chord.length, sampleRate);
                        // The starting phase is offset by voice index, so the voices do not start
                        // in step.
                        auto phase = 0.37 * (double) v;

                        for (int i = 0; i < count; ++i)
                        {
                            const auto t = i / sampleRate;
                            phase = std::fmod (phase + twoPi * f0 / sampleRate, twoPi);
                            // Both the swell and the fade take 0.8 s.
                            const auto envelope = juce::jmin (1.0, t / 0.8) * juce::jlimit (0.0, 1.0, (chord.length - t) / 0.8);
                            addPanned (out, first + i, sawtooth (phase, harmonics) * envelope, pan);
                        }
                    }

            // One section is a second-order Butterworth with Q 0.707.
            butterworthLowPass (out, sampleRate, 1500.0, 1);
            normalise (out);
            return out;
        }

        juce::AudioBuffer<float> mixOf (std::initializer_list<std::pair<const juce::AudioBuffer<float>*, float>> parts)
        {
            // The length comes from the first part, so the list must not be empty, and every part
            // must be stereo and at least that long.
            juce::AudioBuffer<float> out (2, parts.begin()->first->getNumSamples());
            out.clear();

            for (const auto& [part, gain] : parts)
                for (int channel = 0; channel < 2; ++channel)
                    out.addFrom (channel, 0, *part, channel, 0, out.getNumSamples(), gain);

            return out;
        }
    }

    Material makeDemoMaterial()
    {
        // The demo clip keeps its own 44.1 kHz rate rather than materialSampleRate.
        return { "demo", "the renderer's demo clip: strummed chords, bass and kick, rolled off steeply above 3 kHz (44.1 kHz)",
                 tools::demoSampleRate, tools::makeDemoClip (tools::demoSampleRate) };
    }

    std::vector<Material> makeMaterials()
    {
        const auto rate = materialSampleRate;
        std::vector<Material> materials;

        // Each part is rendered once and used both on its own and in the mix.
        auto vocal = makeSungVocal (rate);
        auto guitar = makeGuitar (rate);
        auto drums = makeDrumBus (rate);
        auto bass = makeBass (rate);
        auto pads = makePads (rate);

        auto mix = mixOf ({ { &vocal, 0.55f }, { &guitar, 0.35f }, { &drums, 0.6f }, { &bass, 0.5f }, { &pads, 0.3f } });
        normalise (mix);

        // The copy is taken after the mix is normalised, then low-passed with two sections, fourth
        // order, at 3.5 kHz.
        auto dullMix = mix;
        butterworthLowPass (dullMix, rate, 3500.0, 2);
        normalise (dullMix);

        materials.push_back ({ "vocal", "a breathy sung vocal line with sibilants, close-miked (rolls off above 10 kHz)", rate, vocal });
        materials.push_back ({ "speech", "a low speaking voice with plosives and fricatives, plain dynamic mic (rolls off above 7 kHz)", rate, makeSpeech (rate) });
        materials.push_back ({ "guitar", "fingerpicked steel-string guitar, plucked-string model (rolls off above 9 kHz)", rate, guitar });
        materials.push_back ({ "drums", "a drum bus: kick, snare with ghost note, closed and open hats, dull above 6 kHz", rate, drums });
        materials.push_back ({ "overheads", "drum overheads: the kit with its low end thinned, hats, ride and crash ringing over it", rate, makeOverheads (rate) });
        materials.push_back ({ "bass", "a picked bass line in eighths: a click and a brief bright attack on each note, little above 1 kHz after it", rate, bass });
        materials.push_back ({ "pads", "soft detuned-sawtooth pads, slow swells, low-passed at 1.5 kHz", rate, pads });
        materials.push_back ({ "mix", "a finished mix of the vocal, guitar, drum bus, bass and pads", rate, mix });
        materials.push_back ({ "dull-mix", "the same mix muffled: 24 dB/octave roll-off above 3.5 kHz", rate, dullMix });
        materials.push_back (makeDemoMaterial());
        return materials;
    }
}

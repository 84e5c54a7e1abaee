/*
 * Averages the power spectrum of a signal over half-overlapping windowed frames, and draws two
 * such spectra as a chart with a logarithmic frequency axis. A SpectrumAnalyser is fed with push,
 * in chunks of any size, and read with levelsInDecibels after the last push. The reading gives one
 * level per FFT bin, from 0 Hz to Nyquist; input shorter than one frame is zero-padded there and
 * analysed as a single frame. drawSpectrumChart takes an input and an output level vector with
 * their sample rate and picks the level axis from their loudest bin. It then maps each pixel
 * column of the plot to a band of frequencies and strokes both curves over a grid, in the shared
 * chart colours.
 */
#include "Spectrum.h"

#include "ChartStyle.h"

#include <algorithm>
#include <cmath>

namespace sorvane::tools
{
    namespace
    {
        // Frames overlap by half: each new frame reuses the second half of the one before, so
        // after the first full frame, another is analysed every hop samples.
        constexpr int hop = SpectrumAnalyser::fftSize / 2;
        // The level given to bins with no power, and the lowest level ever reported.
        constexpr float floorDecibels = -200.0f;
    }

    // At least one channel is kept even when zero is asked for, so the frame buffer is never
    // empty.
    SpectrumAnalyser::SpectrumAnalyser (int numChannels)
        : frames (juce::jmax (1, numChannels), fftSize),
          scratch ((size_t) fftSize * 2, 0.0f),
          powerSum ((size_t) fftSize / 2 + 1, 0.0)
    {
        frames.clear();

        // Windowing a run of ones leaves the window's own coefficients, and their sum normalises
        // the bin magnitudes in analyseFrame.
        std::vector<float> ones ((size_t) fftSize, 1.0f);
        window.multiplyWithWindowingTable (ones.data(), (size_t) fftSize);

        for (auto w : ones)
            windowSum += w;
    }

    // Appends the first numSamples of each channel to the current frames and analyses each frame
    // as it fills. Frame boundaries depend only on the total count, so chunks of any size give the
    // same result as one long push.
    void SpectrumAnalyser::push (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
    {
        // Only the channels both buffers have are copied.
        const auto numChannels = juce::jmin (frames.getNumChannels(), buffer.getNumChannels());

        for (int done = 0; done < numSamples;)
        {
            // At most what completes the current frame is copied at once, so a long buffer is
            // split across several frames.
            const auto count = juce::jmin (numSamples - done, fftSize - fill);

            for (int channel = 0; channel < numChannels; ++channel)
                frames.copyFrom (channel, fill, buffer, channel, done, count);

            fill += count;
            done += count;

            if (fill == fftSize)
            {
                for (int channel = 0; channel < numChannels; ++channel)
                {
                    analyseFrame (channel);

                    // Keep the second half: it starts the next frame.
                    auto* samples = frames.getWritePointer (channel);
                    std::copy (samples + hop, samples + fftSize, samples);
                }

                // Counted once per frame position, not per channel; levelsInDecibels divides by
                // the channel count separately.
                ++framesAnalysed;
                // The hop samples carried over from the old frame's second half start the new one.
                fill = fftSize - hop;
            }
        }
    }

    void SpectrumAnalyser::analyseFrame (int channel) noexcept
    {
        // Only the first fftSize entries hold samples. The upper half is zeroed as working room,
        // because JUCE's frequency-only transform needs an array twice the FFT size.
        std::copy_n (frames.getReadPointer (channel), fftSize, scratch.begin());
        std::fill (scratch.begin() + fftSize, scratch.end(), 0.0f);
        window.multiplyWithWindowingTable (scratch.data(), (size_t) fftSize);
        // With true, only the magnitudes of non-negative frequencies are computed; bins 0 to
        // fftSize / 2 are read below.
        fft.performFrequencyOnlyForwardTransform (scratch.data(), true);

        // A sine of amplitude A shows as A * windowSum / 2 in its bin.
        const auto scale = 2.0 / (double) windowSum;

        for (size_t bin = 0; bin < powerSum.size(); ++bin)
        {
            // Scaled so that a sine of amplitude 1 reads 1 in its bin, then squared and summed, so
            // the average taken later is a mean power.
            const auto magnitude = (double) scratch[bin] * scale;
            powerSum[bin] += magnitude * magnitude;
        }
    }

    // Not const, because a part-filled first frame is analysed here.
    std::vector<float> SpectrumAnalyser::levelsInDecibels()
    {
        const auto numChannels = frames.getNumChannels();

        // For input shorter than one frame, the buffered samples are zero-padded to a full frame
        // and analysed once, so a short file still has a spectrum. Once a full frame has been
        // analysed, any part-filled frame is left out.
        if (framesAnalysed == 0 && fill > 0)
        {
            for (int channel = 0; channel < numChannels; ++channel)
            {
                frames.clear (channel, fill, fftSize - fill);
                analyseFrame (channel);
            }

            // Recorded as one frame, and fill is reset, so a second call neither pads nor adds it
            // again.
            framesAnalysed = 1;
            fill = 0;
        }

        // With no input at all, every bin stays at the floor.
        std::vector<float> levels (powerSum.size(), floorDecibels);

        if (framesAnalysed > 0)
        {
            // Mean power per bin over every frame of every channel; 3 frames of stereo divide each
            // sum by 6.
            const auto count = (double) framesAnalysed * numChannels;

            for (size_t bin = 0; bin < powerSum.size(); ++bin)
            {
                const auto power = powerSum[bin] / count;
                // 10 log10 because these are powers: amplitude 1 gives 0 dB, and amplitude 0.5, a
                // power of 0.25, gives about -6 dB.
                levels[bin] = power > 0.0 ? juce::jmax (floorDecibels, (float) (10.0 * std::log10 (power)))
                                          : floorDecibels;
            }
        }

        return levels;
    }

    //==============================================================================
    namespace
    {
        using namespace sorvane::charts;

        // The chart's left edge; the right edge is the Nyquist frequency.
        constexpr double lowestFrequency = 20.0;
        constexpr float decibelSpan = 120.0f;

        // The level a pixel column covering [lowHz, highHz) shows: the
        // strongest bin inside it, or the level interpolated between the two
        // bins around it where bins are wider than a pixel.
        float levelForColumn (const std::vector<float>& levels, double binHz, double lowHz, double highHz)
        {
            // Bin k lies at k * binHz, so this range covers the bins whose centres fall in the
            // column. levels must hold at least two entries.
            const auto last = (int) levels.size() - 1;
            const auto firstBin = (int) std::ceil (lowHz / binHz);
            const auto lastBin = juce::jmin (last, (int) std::floor (highHz / binHz));

            // With two or more bins, the loudest wins, so narrow peaks survive. With 10 Hz bins, a
            // column from 20 to 30 Hz spans bins 2 and 3.
            if (lastBin >= firstBin && lastBin - firstBin >= 1)
                return *std::max_element (levels.begin() + firstBin, levels.begin() + lastBin + 1);

            // With one bin or none, the level is interpolated at the column's centre, clamped to
            // the bin range. With 10 Hz bins, a column from 21 to 24 Hz centres at 2.25, giving
            // bin 2 plus a quarter of the step to bin 3.
            const auto position = juce::jlimit (0.0, (double) last, 0.5 * (lowHz + highHz) / binHz);
            // below stays at most last - 1, so below + 1 is still a bin.
            const auto below = juce::jmin (last - 1, (int) position);
            const auto fraction = (float) (position - below);
            return levels[(size_t) below] + fraction * (levels[(size_t) below + 1] - levels[(size_t) below]);
        }

        // One point per pixel column across the plot, from the left edge to the right, each at the
        // level of the band of frequencies that column covers.
        juce::Path curve (const std::vector<float>& levels, double sampleRate, juce::Rectangle<float> plot,
                          float topDecibels)
        {
            const auto nyquist = sampleRate / 2.0;
            // For levels from SpectrumAnalyser, which hold fftSize / 2 + 1 entries, this is
            // sampleRate / fftSize, the spacing of the bins.
            const auto binHz = sampleRate / (double) ((levels.size() - 1) * 2);
            const auto columns = (int) plot.getWidth();
            // Logarithmic: x = 0 is 20 Hz and x = columns is Nyquist. At 44.1 kHz with 1086
            // columns, column 543 is 20 * sqrt(1102.5), about 664 Hz.
            const auto frequencyAt = [&] (double x) { return lowestFrequency * std::pow (nyquist / lowestFrequency, x / columns); };

            juce::Path path;

            for (int column = 0; column <= columns; ++column)
            {
                // Each column covers half a pixel on either side of its x.
                const auto level = levelForColumn (levels, binHz, frequencyAt (column - 0.5), frequencyAt (column + 0.5));
                // The same mapping as yFor in drawSpectrumChart: topDecibels at the top edge, 120
                // dB lower at the bottom.
                const auto y = plot.getY() + (topDecibels - level) / decibelSpan * plot.getHeight();
                const auto x = plot.getX() + (float) column;

                // Far below the chart the curve is drawn along just under the
                // bottom edge, where the clip hides it.
                const auto clampedY = juce::jmin (y, plot.getBottom() + 4.0f);

                if (column == 0)
                    path.startNewSubPath (x, clampedY);
                else
                    path.lineTo (x, clampedY);
            }

            return path;
        }
    }

    // Draws in layers, each covering the ones before. First come the background, the plot area,
    // and the grid with its labels. Then the filled output area and both curves are drawn, clipped
    // to the plot. Last come the frame, the axis titles, the title, the subtitle and the legend.
    juce::Image drawSpectrumChart (const SpectrumChart& chart)
    {
        // The image starts transparent and is filled with the background just below.
        juce::Image image (juce::Image::ARGB, chart.width, chart.height, true);
        juce::Graphics g (image);

        const auto width = (float) chart.width;
        const auto height = (float) chart.height;
        // Fixed margins of 86 px left, 76 top, 28 right and 66 bottom: a 1200 by 600 chart gives a
        // 1086 by 458 plot.
        const juce::Rectangle<float> plot { 86.0f, 76.0f, width - 86.0f - 28.0f, height - 76.0f - 66.0f };
        const auto nyquist = chart.sampleRate / 2.0;

        g.fillAll (background);

        // The level axis: 120 dB down from the 10 dB step above the loudest bin.
        auto loudest = -120.0f;

        // Starting at -120 gives spectra that sit entirely at the floor a defined loudest value,
        // and the clamp below then puts the top at -60.
        for (const auto* levels : { &chart.input, &chart.output })
            for (auto level : *levels)
                loudest = juce::jmax (loudest, level);

        // The top is the next multiple of 10 at least 1 dB above the loudest bin, kept between -60
        // and 20: a loudest of -3.2 gives 0, and -0.5 gives 10.
        const auto topDecibels = juce::jlimit (-60.0f, 20.0f, 10.0f * std::ceil ((loudest + 1.0f) / 10.0f));
        const auto yFor = [&] (float decibels) { return plot.getY() + (topDecibels - decibels) / decibelSpan * plot.getHeight(); };
        const auto xFor = [&] (double hz)
        {
            // The same logarithmic mapping as in curve: 20 Hz at the left edge and Nyquist at the
            // right.
            return plot.getX() + (float) (std::log (hz / lowestFrequency) / std::log (nyquist / lowestFrequency)) * plot.getWidth();
        };

        g.setColour (plotBackground);
        g.fillRect (plot);

        // Grid: a line for every 1-2-...-9 step of each decade, every 10 dB.
        const juce::Font tickFont (13.0f);
        g.setFont (tickFont);

        // Decades run from 10 Hz upwards; 10 Hz itself is skipped as lying below 20 Hz, and so is
        // any step above Nyquist.
        for (double decade = 10.0; decade < nyquist; decade *= 10.0)
        {
            for (int step = 1; step <= 9; ++step)
            {
                const auto hz = decade * step;

                if (hz < lowestFrequency || hz > nyquist)
                    continue;

                const auto x = xFor (hz);
                // Only steps 1, 2 and 5 of each decade get labels, and the decade lines themselves
                // are darker.
                const auto labelled = step == 1 || step == 2 || step == 5;
                g.setColour (step == 1 ? majorGrid : minorGrid);
                g.drawVerticalLine ((int) std::round (x), plot.getY(), plot.getBottom());

                // Labels within 12 px of the right edge are dropped, so they do not run past the
                // plot.
                if (labelled && x < plot.getRight() - 12.0f)
                {
                    g.setColour (mutedText);
                    g.drawText (frequencyLabel (hz), juce::Rectangle<float> (x - 30.0f, plot.getBottom() + 6.0f, 60.0f, 16.0f),
                                juce::Justification::centredTop, false);
                }
            }
        }

        // Thirteen lines, every 10 dB from the top down. Those at multiples of 20 are darker and
        // labelled: a top of 10 labels 0, -20, -40, -60, -80 and -100.
        for (auto decibels = topDecibels; decibels >= topDecibels - decibelSpan; decibels -= 10.0f)
        {
            const auto y = yFor (decibels);
            const auto major = std::fmod (std::abs (decibels), 20.0f) == 0.0f;
            g.setColour (major ? majorGrid : minorGrid);
            g.drawHorizontalLine ((int) std::round (y), plot.getX(), plot.getRight());

            if (major)
            {
                g.setColour (mutedText);
                g.drawText (juce::String ((int) decibels), juce::Rectangle<float> (plot.getX() - 52.0f, y - 8.0f, 44.0f, 16.0f),
                            juce::Justification::centredRight, false);
            }
        }

        // The spectra.
        {
            // Clipping to the plot hides the curves wherever they leave it, and the saved state
            // restores the full clip after this block.
            juce::Graphics::ScopedSaveState clip (g);
            g.reduceClipRegion (plot.toNearestInt());

            const auto inputCurve = curve (chart.input, chart.sampleRate, plot, topDecibels);
            const auto outputCurve = curve (chart.output, chart.sampleRate, plot, topDecibels);

            // The fill follows the output curve, then closes 8 px below the plot's bottom, outside
            // the clip, so its lower edge never shows.
            auto outputArea = outputCurve;
            outputArea.lineTo (plot.getRight(), plot.getBottom() + 8.0f);
            outputArea.lineTo (plot.getX(), plot.getBottom() + 8.0f);
            outputArea.closeSubPath();
            g.setColour (afterColour.withAlpha (0.10f));
            g.fillPath (outputArea);

            // Where the two agree the thinner input line runs inside the output's.
            g.setColour (afterColour);
            // The output curve is stroked first and wider, so the input line is drawn on top of
            // it.
            g.strokePath (outputCurve, juce::PathStrokeType (2.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            g.setColour (beforeColour);
            g.strokePath (inputCurve, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }

        g.setColour (frameColour);
        g.drawRect (plot, 1.0f);

        // Axis titles.
        g.setColour (textColour);
        g.setFont (juce::Font (14.0f));
        g.drawText ("Frequency (Hz)", juce::Rectangle<float> (plot.getX(), plot.getBottom() + 28.0f, plot.getWidth(), 20.0f),
                    juce::Justification::centred, false);
        {
            juce::Graphics::ScopedSaveState rotated (g);
            const auto centre = juce::Point<float> (24.0f, plot.getCentreY());
            // Rotating a quarter turn anticlockwise about a point 24 px from the left edge makes
            // this title read from bottom to top, centred on the plot's height.
            g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, centre.x, centre.y));
            g.drawText ("Level (dBFS)", juce::Rectangle<float> (centre.x - 120.0f, centre.y - 10.0f, 240.0f, 20.0f),
                        juce::Justification::centred, false);
        }

        // Title and subtitle.
        g.setFont (juce::Font (21.0f, juce::Font::bold));
        // The title and subtitle end in an ellipsis if they are wider than the plot.
        g.drawText (chart.title, juce::Rectangle<float> (plot.getX(), 14.0f, plot.getWidth(), 28.0f),
                    juce::Justification::centredLeft, true);
        g.setColour (mutedText);
        g.setFont (juce::Font (13.5f));
        g.drawText (chart.subtitle, juce::Rectangle<float> (plot.getX(), 44.0f, plot.getWidth(), 20.0f),
                    juce::Justification::centredLeft, true);

        // Legend, top right inside the plot.
        {
            // A 118 by 58 px box, 14 px in from the plot's right edge and 12 px below its top.
            const juce::Rectangle<float> box { plot.getRight() - 132.0f, plot.getY() + 12.0f, 118.0f, 58.0f };
            g.setColour (plotBackground.withAlpha (0.92f));
            g.fillRoundedRectangle (box, 4.0f);
            g.setColour (frameColour);
            g.drawRoundedRectangle (box, 4.0f, 1.0f);

            g.setFont (juce::Font (14.0f));
            const std::pair<const char*, juce::Colour> entries[] { { "Input", beforeColour }, { "Output", afterColour } };

            for (int index = 0; index < 2; ++index)
            {
                // Rows sit 22 px apart, each a 28 by 3 px swatch of the curve's colour followed by
                // its name.
                const auto y = box.getY() + 18.0f + 22.0f * (float) index;
                g.setColour (entries[index].second);
                g.fillRect (juce::Rectangle<float> (box.getX() + 12.0f, y - 1.5f, 28.0f, 3.0f));
                g.setColour (textColour);
                g.drawText (entries[index].first, juce::Rectangle<float> (box.getX() + 50.0f, y - 9.0f, 64.0f, 18.0f),
                            juce::Justification::centredLeft, false);
            }
        }

        return image;
    }
}

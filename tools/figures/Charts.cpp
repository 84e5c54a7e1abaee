/*
 * Draws chart images with JUCE graphics and saves them as PNG files, using colours and frequency
 * labels from the shared chart style. drawLineChart plots point series on linear axes, with a
 * labelled grid, an optional footnote, titles and a legend beside the plot. drawSpectrumGrid lays
 * out panels row by row, each showing a before and an after Curve on a logarithmic frequency axis
 * under one shared decibel scale. Both paint in layers: background, then grid, then data clipped
 * to the plot, then frame, labels, titles and legend, so each layer covers the one before.
 * writePng stores either result.
 */
#include "Charts.h"

#include "ChartStyle.h"

#include <cmath>

namespace sorvane::figures
{
    namespace
    {
        using namespace sorvane::charts;

        juce::String numberLabel (double value)
        {
            // Values within 1e-9 of a whole number print with no decimals, so -6.0 reads "-6"; any
            // other value gets one decimal place.
            return std::abs (value - std::round (value)) < 1.0e-9 ? juce::String ((int) std::round (value)) : juce::String (value, 1);
        }

        // Positions are fixed from the top of the image, and both charts keep at least 92 px above
        // their plots for them. The subtitle wraps onto at most two lines and is never squeezed
        // horizontally.
        void drawTitles (juce::Graphics& g, const juce::String& title, const juce::String& subtitle, float left, float width)
        {
            g.setColour (textColour);
            g.setFont (juce::Font (21.0f, juce::Font::bold));
            g.drawText (title, juce::Rectangle<float> (left, 14.0f, width, 28.0f), juce::Justification::centredLeft, true);
            g.setColour (mutedText);
            g.setFont (juce::Font (13.5f));
            g.drawFittedText (subtitle, juce::Rectangle<float> (left, 44.0f, width, 36.0f).toNearestInt(),
                              juce::Justification::topLeft, 2, 1.0f);
        }

        void drawVerticalAxisTitle (juce::Graphics& g, const juce::String& text, float centreX, float centreY)
        {
            // Restores the transform, colour and font on return, so the rotation does not carry
            // into later drawing.
            juce::Graphics::ScopedSaveState rotated (g);
            g.setColour (textColour);
            g.setFont (juce::Font (14.0f));
            // Turning by -90 degrees about the centre makes the text read bottom to top. The 320
            // by 20 box, centred on that point before rotation, ends up standing vertically.
            g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, centreX, centreY));
            g.drawText (text, juce::Rectangle<float> (centreX - 160.0f, centreY - 10.0f, 320.0f, 20.0f),
                        juce::Justification::centred, false);
        }

        void strokeSeries (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float thickness, bool dashed)
        {
            g.setColour (colour);
            const juce::PathStrokeType stroke (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

            if (dashed)
            {
                // The dashed stroke is built as an outline of the dashes, 7 px on and 4 px off, so
                // it is filled rather than stroked.
                juce::Path dashes;
                const float pattern[] { 7.0f, 4.0f };
                stroke.createDashedStroke (dashes, path, pattern, 2);
                g.fillPath (dashes);
            }
            else
            {
                g.strokePath (path, stroke);
            }
        }
    }

    juce::Image drawLineChart (const LineChart& chart)
    {
        // The image starts transparent, and fillAll below makes it opaque.
        juce::Image image (juce::Image::ARGB, chart.width, chart.height, true);
        juce::Graphics g (image);

        const auto width = (float) chart.width;
        const auto height = (float) chart.height;
        const auto legendWidth = 150.0f;
        // The left margin holds the y labels and axis title, and the top holds the titles. The
        // right side keeps 150 px for the legend plus 24 px of gap. The bottom holds the tick
        // labels and x title, plus 36 px more for a footnote. A 1200 by 600 chart with no footnote
        // gets a 948 by 448 plot at (78, 92).
        const juce::Rectangle<float> plot { 78.0f, 92.0f, width - 78.0f - legendWidth - 24.0f,
                                            height - 92.0f - (chart.footnote.isEmpty() ? 60.0f : 96.0f) };
        // These are linear maps from xMin at the left to xMax at the right, and from yMax at the
        // top down to yMin. Equal limits would divide by zero.
        const auto xFor = [&] (double x) { return plot.getX() + (float) ((x - chart.xMin) / (chart.xMax - chart.xMin)) * plot.getWidth(); };
        const auto yFor = [&] (double y) { return plot.getY() + (float) ((chart.yMax - y) / (chart.yMax - chart.yMin)) * plot.getHeight(); };

        g.fillAll (background);
        g.setColour (plotBackground);
        g.fillRect (plot);

        g.setFont (juce::Font (13.0f));

        // The 1e-9 slack stops accumulated rounding from dropping the tick at xMax. xStep must be
        // positive or the loop never ends.
        for (auto x = chart.xMin; x <= chart.xMax + 1.0e-9; x += chart.xStep)
        {
            const auto px = xFor (x);
            g.setColour (majorGrid);
            g.drawVerticalLine ((int) std::round (px), plot.getY(), plot.getBottom());
            g.setColour (mutedText);
            g.drawText (numberLabel (x) + chart.xUnitSuffix, juce::Rectangle<float> (px - 30.0f, plot.getBottom() + 6.0f, 60.0f, 16.0f),
                        juce::Justification::centredTop, false);
        }

        for (auto y = chart.yMax; y >= chart.yMin - 1.0e-9; y -= chart.yStep)
        {
            const auto py = yFor (y);
            // A line is labelled when y is a multiple of yLabelStep counted from zero, not from
            // yMax. With yMax 12, yStep 2 and yLabelStep 6, the lines at 12, 6 and 0 are major and
            // labelled, while 10, 8, 4 and 2 are minor.
            const auto labelled = std::abs (std::remainder (y, chart.yLabelStep)) < 1.0e-9;
            g.setColour (labelled ? majorGrid : minorGrid);
            g.drawHorizontalLine ((int) std::round (py), plot.getX(), plot.getRight());

            if (labelled)
            {
                g.setColour (mutedText);
                g.drawText (numberLabel (y), juce::Rectangle<float> (plot.getX() - 52.0f, py - 8.0f, 44.0f, 16.0f),
                            juce::Justification::centredRight, false);
            }
        }

        // The lines, clipped to the plot: a value off the scale runs along
        // just outside its edge.
        {
            juce::Graphics::ScopedSaveState clip (g);
            g.reduceClipRegion (plot.toNearestInt());

            for (const auto& series : chart.series)
            {
                juce::Path path;

                // The loop runs over series.x and indexes series.y with the same index, so both
                // must hold the same number of values.
                for (size_t i = 0; i < series.x.size(); ++i)
                {
                    const auto point = juce::Point<float> (xFor (series.x[i]),
                                                           juce::jlimit (plot.getY() - 4.0f, plot.getBottom() + 4.0f, yFor (series.y[i])));

                    if (i == 0)
                        path.startNewSubPath (point);
                    else
                        path.lineTo (point);
                }

                strokeSeries (g, path, series.colour, 2.0f, series.dashed);

                // Markers use the unclamped y. A marker off the scale falls outside the clip and
                // is not drawn.
                for (size_t i = 0; i < series.x.size(); ++i)
                {
                    const auto centre = juce::Point<float> (xFor (series.x[i]), yFor (series.y[i]));
                    g.setColour (series.colour);
                    g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre (centre));
                }
            }
        }

        // The frame is drawn after the clipped block so it lies over the ends of the lines.
        g.setColour (frameColour);
        g.drawRect (plot, 1.0f);

        g.setColour (textColour);
        g.setFont (juce::Font (14.0f));
        g.drawText (chart.xLabel, juce::Rectangle<float> (plot.getX(), plot.getBottom() + 28.0f, plot.getWidth(), 20.0f),
                    juce::Justification::centred, false);
        drawVerticalAxisTitle (g, chart.yLabel, 22.0f, plot.getCentreY());

        // The footnote sits in the bottom 40 px, which the larger bottom margin keeps clear of the
        // x-axis title.
        if (chart.footnote.isNotEmpty())
        {
            g.setColour (mutedText);
            g.setFont (juce::Font (12.5f));
            g.drawFittedText (chart.footnote, juce::Rectangle<float> (12.0f, height - 40.0f, width - 24.0f, 32.0f).toNearestInt(),
                              juce::Justification::topLeft, 2, 1.0f);
        }

        // The title area runs from the plot's left edge to 16 px from the image's right edge, so
        // it also spans the space above the legend.
        drawTitles (g, chart.title, chart.subtitle, plot.getX(), width - plot.getX() - 16.0f);

        // Legend, right of the plot.
        {
            const auto rowHeight = 22.0f;
            const auto titleHeight = chart.legendTitle.isEmpty() ? 0.0f : 22.0f;
            // The box has 8 px of padding above and below, 22 px for an optional title and 22 px
            // per series. Three series with no title give a height of 16 + 66 = 82.
            const juce::Rectangle<float> box { plot.getRight() + 14.0f, plot.getY(), legendWidth,
                                               16.0f + titleHeight + rowHeight * (float) chart.series.size() };
            g.setColour (plotBackground);
            g.fillRoundedRectangle (box, 4.0f);
            g.setColour (frameColour);
            g.drawRoundedRectangle (box, 4.0f, 1.0f);

            if (titleHeight > 0.0f)
            {
                g.setColour (textColour);
                g.setFont (juce::Font (14.0f, juce::Font::bold));
                g.drawText (chart.legendTitle, juce::Rectangle<float> (box.getX() + 12.0f, box.getY() + 8.0f, box.getWidth() - 16.0f, 18.0f),
                            juce::Justification::centredLeft, false);
            }

            g.setFont (juce::Font (14.0f));

            for (size_t i = 0; i < chart.series.size(); ++i)
            {
                const auto& series = chart.series[i];
                // This is the vertical centre of row i. For the first row with no title it is 19
                // px below the top of the box.
                const auto y = box.getY() + 8.0f + titleHeight + rowHeight * ((float) i + 0.5f);
                juce::Path sample;
                sample.startNewSubPath (box.getX() + 12.0f, y);
                sample.lineTo (box.getX() + 42.0f, y);
                // strokeSeries leaves the series colour set, so the dot in the middle of the
                // sample line matches the markers on the plot.
                strokeSeries (g, sample, series.colour, 2.5f, series.dashed);
                g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre ({ box.getX() + 27.0f, y }));
                g.setColour (textColour);
                g.drawText (series.label, juce::Rectangle<float> (box.getX() + 50.0f, y - 9.0f, box.getWidth() - 54.0f, 18.0f),
                            juce::Justification::centredLeft, true);
            }
        }

        return image;
    }

    //==============================================================================
    juce::Image drawSpectrumGrid (const SpectrumGrid& grid)
    {
        juce::Image image (juce::Image::ARGB, grid.width, grid.height, true);
        juce::Graphics g (image);
        g.fillAll (background);

        const auto width = (float) grid.width;
        const auto height = (float) grid.height;
        const auto numPanels = (int) grid.panels.size();
        // Rows round up, so 5 panels in 2 columns need 3 rows. columns must be at least 1.
        const auto rows = (numPanels + grid.columns - 1) / grid.columns;

        const juce::Rectangle<float> area { 72.0f, 96.0f, width - 72.0f - 16.0f, height - 96.0f - 48.0f };
        const auto gap = 14.0f;
        const auto headerHeight = 36.0f;   // panel title and note
        const auto tickHeight = 18.0f;
        // The gaps are taken out first, and the area that remains is split evenly among the cells.
        const auto cellWidth = (area.getWidth() - gap * (float) (grid.columns - 1)) / (float) grid.columns;
        const auto cellHeight = (area.getHeight() - gap * (float) (rows - 1)) / (float) rows;
        // topDecibels must be above bottomDecibels, or yFor divides by zero or flips the scale.
        const auto span = grid.topDecibels - grid.bottomDecibels;

        for (int index = 0; index < numPanels; ++index)
        {
            const auto& panel = grid.panels[(size_t) index];
            const auto column = index % grid.columns, row = index / grid.columns;
            const juce::Rectangle<float> cell { area.getX() + (cellWidth + gap) * (float) column,
                                                area.getY() + (cellHeight + gap) * (float) row, cellWidth, cellHeight };
            // Each cell keeps 36 px at the top for the panel title and note, and 18 px at the
            // bottom for the frequency labels.
            const auto plot = cell.withTrimmedTop (headerHeight).withTrimmedBottom (tickHeight);
            // This maps log frequency from lowHz at the left to highHz at the right, so lowHz must
            // be positive. With 20 Hz and 20 kHz, 632 Hz lands about halfway, since log(632/20) /
            // log(1000) is about 0.5.
            const auto xFor = [&] (double hz) { return plot.getX() + (float) (std::log (hz / grid.lowHz) / std::log (grid.highHz / grid.lowHz)) * plot.getWidth(); };
            const auto yFor = [&] (double decibels) { return plot.getY() + (float) ((grid.topDecibels - decibels) / span) * plot.getHeight(); };

            g.setColour (textColour);
            g.setFont (juce::Font (14.0f, juce::Font::bold));
            g.drawText (panel.title, juce::Rectangle<float> (cell.getX(), cell.getY(), cell.getWidth(), 17.0f),
                        juce::Justification::centredLeft, true);
            g.setColour (mutedText);
            g.setFont (juce::Font (12.0f));
            g.drawText (panel.note, juce::Rectangle<float> (cell.getX(), cell.getY() + 17.0f, cell.getWidth(), 15.0f),
                        juce::Justification::centredLeft, true);

            g.setColour (plotBackground);
            g.fillRect (plot);

            g.setFont (juce::Font (11.5f));

            // Lines fall at 1 to 9 times each power of ten from 10 Hz, skipping those outside the
            // range. Lines at the powers of ten are major.
            for (double decade = 10.0; decade < grid.highHz; decade *= 10.0)
                for (int step = 1; step <= 9; ++step)
                {
                    const auto hz = decade * step;

                    if (hz < grid.lowHz || hz > grid.highHz)
                        continue;

                    const auto x = xFor (hz);
                    g.setColour (step == 1 ? majorGrid : minorGrid);
                    g.drawVerticalLine ((int) std::round (x), plot.getY(), plot.getBottom());

                    // Labels go on the powers of ten and on the fives from 500 Hz upward. A label
                    // at 50 Hz would crowd the narrow low decades.
                    if (step == 1 || (step == 5 && decade >= 100.0))
                    {
                        g.setColour (mutedText);
                        g.drawText (frequencyLabel (hz), juce::Rectangle<float> (x - 20.0f, plot.getBottom() + 3.0f, 40.0f, 14.0f),
                                    juce::Justification::centredTop, false);
                    }
                }

            // Lines come every 10 dB down from topDecibels, and multiples of 20 counted from zero
            // are major. With a top of 0 and a bottom of -90, lines at -20, -40, -60 and -80 are
            // labelled, and -10, -30 and the others are minor.
            for (auto decibels = grid.topDecibels; decibels >= grid.bottomDecibels - 1.0e-9; decibels -= 10.0)
            {
                const auto y = yFor (decibels);
                const auto major = std::abs (std::remainder (decibels, 20.0)) < 1.0e-9;
                g.setColour (major ? majorGrid : minorGrid);
                g.drawHorizontalLine ((int) std::round (y), plot.getX(), plot.getRight());

                // Only the first column shows labels, since every panel shares the same scale.
                if (major && column == 0)
                {
                    g.setColour (mutedText);
                    g.setFont (juce::Font (12.0f));
                    g.drawText (numberLabel (decibels), juce::Rectangle<float> (plot.getX() - 40.0f, y - 7.0f, 34.0f, 14.0f),
                                juce::Justification::centredRight, false);
                }
            }

            {
                juce::Graphics::ScopedSaveState clip (g);
                g.reduceClipRegion (plot.toNearestInt());

                const auto pathOf = [&] (const Curve& curve)
                {
                    juce::Path path;

                    for (size_t i = 0; i < curve.hz.size(); ++i)
                    {
                        // Only low values are held, at 4 px below the plot, so very quiet bins do
                        // not yield far-off coordinates. Values above the top are left to the
                        // clip.
                        const juce::Point<float> point { xFor (curve.hz[i]), juce::jmin (yFor (curve.decibels[i]), plot.getBottom() + 4.0f) };

                        if (i == 0)
                            path.startNewSubPath (point);
                        else
                            path.lineTo (point);
                    }

                    return path;
                };

                const auto after = pathOf (panel.after);
                // A copy of the after curve is extended to the plot's bottom-right and
                // bottom-left, 8 px below the edge, then closed. This shades the area under a
                // curve that runs from left to right.
                auto underAfter = after;
                underAfter.lineTo (plot.getRight(), plot.getBottom() + 8.0f);
                underAfter.lineTo (plot.getX(), plot.getBottom() + 8.0f);
                underAfter.closeSubPath();
                g.setColour (afterColour.withAlpha (0.10f));
                g.fillPath (underAfter);

                // Where the two agree the thinner dry line runs inside the other.
                g.setColour (afterColour);
                g.strokePath (after, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
                // The before line is drawn second and thinner, so it stays visible on top of the
                // after line.
                g.setColour (beforeColour);
                g.strokePath (pathOf (panel.before), juce::PathStrokeType (1.1f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            }

            g.setColour (frameColour);
            g.drawRect (plot, 1.0f);
        }

        g.setColour (textColour);
        g.setFont (juce::Font (14.0f));
        g.drawText ("Frequency (Hz)", juce::Rectangle<float> (area.getX(), height - 30.0f, area.getWidth(), 20.0f),
                    juce::Justification::centred, false);
        drawVerticalAxisTitle (g, "Level (dBFS)", 20.0f, area.getCentreY());

        drawTitles (g, grid.title, grid.subtitle, area.getX(), area.getWidth() - 250.0f);

        // Legend, top right.
        {
            // The box is a fixed 226 by 58 px. drawTitles' width is reduced by 250 px so the
            // titles stop short of it.
            const juce::Rectangle<float> box { width - 16.0f - 226.0f, 16.0f, 226.0f, 58.0f };
            g.setColour (plotBackground);
            g.fillRoundedRectangle (box, 4.0f);
            g.setColour (frameColour);
            g.drawRoundedRectangle (box, 4.0f, 1.0f);
            g.setFont (juce::Font (14.0f));
            const std::pair<juce::String, juce::Colour> entries[] { { grid.beforeLabel, beforeColour }, { grid.afterLabel, afterColour } };

            for (int index = 0; index < 2; ++index)
            {
                const auto y = box.getY() + 18.0f + 22.0f * (float) index;
                g.setColour (entries[index].second);
                g.fillRect (juce::Rectangle<float> (box.getX() + 12.0f, y - 1.5f, 28.0f, 3.0f));
                g.setColour (textColour);
                g.drawText (entries[index].first, juce::Rectangle<float> (box.getX() + 50.0f, y - 9.0f, box.getWidth() - 54.0f, 18.0f),
                            juce::Justification::centredLeft, true);
            }
        }

        return image;
    }

    bool writePng (const juce::Image& image, const juce::File& file)
    {
        // The file is deleted first because a JUCE FileOutputStream appends to an existing file
        // rather than replacing it.
        file.deleteFile();
        juce::FileOutputStream stream (file);

        if (stream.failedToOpen())
            return false;

        juce::PNGImageFormat png;
        // Returns false when the PNG encoding fails or the stream reports a write error.
        return png.writeImageToStream (image, stream) && stream.getStatus().wasOk();
    }
}

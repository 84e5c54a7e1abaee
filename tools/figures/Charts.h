#pragma once

#include "Analysis.h"

#include <juce_graphics/juce_graphics.h>

namespace sorvane::figures
{
    // The charts share sorvane-render's spectrum chart's look: its colours,
    // type sizes, grid and legend box.

    // Lines over a linear x axis, one per series, with a marker at each point.
    struct Series
    {
        juce::String label;
        juce::Colour colour;
        bool dashed = false;
        std::vector<double> x, y;
    };

    struct LineChart
    {
        juce::String title, subtitle, xLabel, yLabel;
        double xMin = 0.0, xMax = 100.0, xStep = 10.0;
        double yMin = -120.0, yMax = 0.0, yStep = 10.0, yLabelStep = 20.0;
        juce::String xUnitSuffix;   // after each x tick label, e.g. "%"
        std::vector<Series> series;
        juce::String legendTitle;
        juce::String footnote;      // a line under the chart, left
        int width = 880, height = 520;
    };

    juce::Image drawLineChart (const LineChart& chart);

    // Small multiples of two spectra (before and after), one panel each, on
    // the same log-frequency and level axes.
    struct SpectrumPanel
    {
        juce::String title;
        juce::String note;      // a line under the title, e.g. the measured change
        Curve before, after;
    };

    struct SpectrumGrid
    {
        juce::String title, subtitle;
        juce::String beforeLabel = "Dry", afterLabel = "Processed";
        std::vector<SpectrumPanel> panels;
        int columns = 5;
        double lowHz = 50.0, highHz = 20000.0;
        double topDecibels = -20.0, bottomDecibels = -120.0;
        int width = 1200, height = 640;
    };

    juce::Image drawSpectrumGrid (const SpectrumGrid& grid);

    // Writes a PNG; false if it could not.
    bool writePng (const juce::Image& image, const juce::File& file);
}

/*
 * Draws a one-line bar on stderr and redraws it in place with a carriage return. It wipes the bar
 * before any other output, so printed lines never mix with it. shown holds what is on the line
 * now; when it is empty, nothing is drawn.
 */
#include "ProgressBar.h"

#include <iostream>
#include <unistd.h>

namespace sorvane::tools
{
    // The bar is drawn only on a terminal and only with samples to count, which also keeps update
    // from dividing by a zero total.
    ProgressBar::ProgressBar (juce::int64 totalSamples, int totalFiles)
        : total (totalSamples), files (totalFiles), visible (isatty (STDERR_FILENO) != 0 && totalSamples > 0)
    {
    }

    // Wipes the bar so nothing of it is left on the terminal's line.
    ProgressBar::~ProgressBar()
    {
        clear();
    }

    void ProgressBar::update (juce::int64 samplesDone, int filesDone)
    {
        if (! visible)
            return;

        constexpr int width = 40;
        // Samples are clamped to the total first: 420 of 1000 gives 42% and fills 16 of the 40
        // cells.
        const auto percent = (int) (100 * juce::jlimit ((juce::int64) 0, total, samplesDone) / total);
        const auto filled = width * percent / 100;
        auto text = "Rendering [" + std::string ((size_t) filled, '#') + std::string ((size_t) (width - filled), '.') + "] "
                  + std::to_string (percent) + "%";

        if (files > 0)
            text += "  " + std::to_string (filesDone) + " of " + std::to_string (files) + " files";

        // Unchanged text is not redrawn, so calling this every block writes little.
        if (text == shown)
            return;

        // Blanks over whatever of a longer bar is left on the line.
        std::cerr << "\r" << text << std::string (shown.size() > text.size() ? shown.size() - text.size() : 0, ' ') << std::flush;
        shown = text;
    }

    void ProgressBar::printLine (const juce::String& line)
    {
        clear();
        std::cerr << line << std::endl;
    }

    void ProgressBar::clear()
    {
        if (! shown.empty())
            std::cerr << "\r" << std::string (shown.size(), ' ') << "\r" << std::flush;

        shown.clear();
    }
}

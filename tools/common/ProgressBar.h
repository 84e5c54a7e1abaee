#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace sorvane::tools
{
    // A progress bar on stderr, drawn only when a person is watching:
    // "Rendering [########.....] 42%", with "  3 of 10 files" after it when
    // it counts files. Lines printed through it go above the bar.
    class ProgressBar
    {
    public:
        explicit ProgressBar (juce::int64 totalSamples, int totalFiles = 0);
        ~ProgressBar();

        void update (juce::int64 samplesDone, int filesDone = 0);
        void printLine (const juce::String& line);
        void clear();

    private:
        juce::int64 total;
        int files;
        bool visible;
        std::string shown;

        JUCE_DECLARE_NON_COPYABLE (ProgressBar)
    };
}

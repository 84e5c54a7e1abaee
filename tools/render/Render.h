#pragma once

#include "Options.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>

namespace sorvane::render
{
    // What a job ended with: an exit code and, unless it is exitOk, one line
    // naming the problem.
    struct Outcome
    {
        int code = exitOk;
        juce::String message;

        static Outcome ok()                                           { return {}; }
        static Outcome fail (int code, const juce::String& message)   { return { code, message }; }
        bool failed() const noexcept                                  { return code != exitOk; }
    };

    // Set from a signal handler; a render in progress stops at the next block
    // and leaves no output behind.
    extern std::atomic<bool> stopRequested;

    // Runs INPUT through the plug-in into OUTPUT as the options say, printing
    // the report to stdout and progress to stderr. Needs the message manager.
    Outcome renderFile (const Options& options);

    // Writes the demo clip to options.demo.
    Outcome makeDemo (const Options& options);

    //==============================================================================
    // Peak and RMS over all channels of everything added.
    class Levels
    {
    public:
        void add (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

        float peakDecibels() const noexcept;
        float rmsDecibels() const noexcept;

    private:
        float peak = 0.0f;
        double sumOfSquares = 0.0;
        juce::int64 count = 0;
    };

    // "-6.02 dBFS", or "-inf dBFS" for silence.
    juce::String formatDecibels (float decibels);

    //==============================================================================
    // The output side of a job: a temporary file beside the target that only
    // replaces the target once it is complete, and is removed otherwise.
    class PendingFile
    {
    public:
        explicit PendingFile (const juce::File& target);

        // Checks that the target can be written: its folder exists and it is
        // not itself a folder. The file is only created by open().
        Outcome checkTarget (const juce::String& what) const;

        // Opens the temporary file for writing.
        std::unique_ptr<juce::FileOutputStream> open (juce::String& error) const;

        const juce::File& getTemporary() const noexcept   { return temporary.getFile(); }
        const juce::File& getTarget() const noexcept      { return target; }

        bool commit() const;

    private:
        juce::File target;
        juce::TemporaryFile temporary;
    };
}

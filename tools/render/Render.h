#pragma once

#include "AudioLength.h"
#include "Options.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

namespace sorvane::render
{
    class SpectrumAnalyser;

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

        const juce::File& getTemporary() const noexcept   { return temporary->getFile(); }
        const juce::File& getTarget() const noexcept      { return target; }

        bool commit() const;

    private:
        juce::File target;
        std::unique_ptr<juce::TemporaryFile> temporary;
    };

    //==============================================================================
    // The steps of one file's render, shared by the single render and the
    // batch so that both give the same samples.

    // An input file opened and checked: WAV, AIFF or FLAC, mono or stereo, a
    // sane header, and as long as its header says.
    struct InputAudio
    {
        juce::File file;
        std::unique_ptr<juce::AudioFormatReader> reader;
        juce::AudioFormat* format = nullptr;        // belongs to the manager given to openInput
        juce::String formatName;                    // "WAV", "AIFF" or "FLAC"
        WatchedFileInputStream* stream = nullptr;   // belongs to the reader; null for FLAC
        int numChannels = 0;
        double sampleRate = 0.0;
        juce::int64 length = 0;

        // "WAV, 24-bit, 44100 Hz, stereo, 6.00 s"
        juce::String describe() const;
    };

    // Fails with exitInputFile, naming the problem.
    Outcome openInput (const juce::File& file, juce::AudioFormatManager& formats, InputAudio& input);

    // Where a render goes: the input's format and bit depth, or a float WAV.
    struct OutputAudio
    {
        explicit OutputAudio (const juce::File& target) : file (target) {}

        PendingFile file;
        juce::WavAudioFormat floatWav;
        juce::AudioFormat* format = nullptr;        // the input's, or floatWav
        juce::String formatName;
        int bits = 0;
        std::unique_ptr<juce::AudioFormatWriter> writer;

        JUCE_DECLARE_NON_COPYABLE (OutputAudio)
    };

    // Picks the output's format and depth; a target named for another format
    // is a usage error.
    Outcome chooseOutputFormat (const InputAudio& input, bool writeFloat, OutputAudio& output);

    // Creates the temporary file and the writer on it.
    Outcome openWriter (const InputAudio& input, OutputAudio& output);

    // Closes the writer and reads the file back: a header or a tail that did
    // not make it to disk shows up here rather than as a broken file later.
    Outcome closeWriter (const InputAudio& input, OutputAudio& output);

    // The bundle to load: --plugin, or the first found of the usual places.
    Outcome findBundle (const Options& options, juce::File& bundle);

    // The places searched without --plugin, in order.
    juce::Array<juce::File> defaultBundleLocations();

    // A plug-in instance set up for one file: its rate and channel layout, the
    // options' settings in place from the first sample.
    struct HostedPlugin
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;
        std::array<juce::AudioProcessorParameter*, parameterTable.size()> parameters {};

        // "Drive 85.00 %  Tone 95.00 %  ...", as the plug-in shows its values.
        juce::String describeSettings (const juce::String& separator) const;
    };

    // Loads and prepares the plug-in. JUCE's VST3 hosting wants this on the
    // message thread; so does the instance's destruction.
    Outcome loadPlugin (const juce::File& bundle, const InputAudio& input, const Options& options, HostedPlugin& plugin);

    // What the render measures on the way.
    struct Meters
    {
        Levels input, output;
        SpectrumAnalyser* inputSpectrum = nullptr;
        SpectrumAnalyser* outputSpectrum = nullptr;
    };

    // The whole input through the plug-in into the writer, in host-sized
    // blocks; any thread may run it. progress is called after each block with
    // the samples done so far. Stops early when stopRequested is set.
    Outcome renderAudio (InputAudio& input, HostedPlugin& plugin, OutputAudio& output, int blockSize, Meters& meters,
                         const std::function<void (juce::int64)>& progress);

    // "mono", "stereo"
    juce::String channelName (int numChannels);
    juce::String formatSeconds (double seconds);
}

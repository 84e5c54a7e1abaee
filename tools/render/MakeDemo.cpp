/*
 * Writes the generated demo clip to the --make-demo path as a 24-bit WAV through a PendingFile, so
 * the target only appears once the audio has been written, read back as complete and renamed into
 * place. The checks run cheapest first: the .wav name, then the target's directory, then opening
 * the temporary file and creating the writer. Each failure returns an Outcome with its exit code
 * instead of writing anything.
 */
#include "MakeDemo.h"

#include "AudioFormats.h"
#include "DemoClip.h"
#include "Format.h"
#include "PendingFile.h"

#include <iostream>

namespace sorvane::render
{
    Outcome makeDemo (const Options& options)
    {
        const auto& target = options.demo;

        if (! target.hasFileExtension ("wav"))
            return Outcome::fail (exitUsage, "--make-demo writes a WAV file: name it .wav (got " + target.getFileName() + ")");

        PendingFile file (target);

        if (auto check = file.checkTarget ("the demo"); check.failed())
            return check;

        const auto audio = tools::makeDemoClip (tools::demoSampleRate);

        juce::String error;
        auto stream = file.open (error);

        if (stream == nullptr)
            return Outcome::fail (exitOutputWrite, "cannot write " + target.getFullPathName() + ": " + error);

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), tools::demoSampleRate, (unsigned int) audio.getNumChannels(),
                                                                              24, {}, 0));

        if (writer == nullptr)
            return Outcome::fail (exitUnexpected, "the WAV writer refused 24-bit stereo");

        // Released only once the writer exists, so a refused writer leaves the stream with the
        // unique_ptr, which closes it on return.
        stream.release();

        const auto written = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        // Resetting the writer finishes and closes the file, which has to happen before it is read
        // back and renamed.
        writer.reset();

        // The short-circuit keeps the order: a failed write is never checked, and an incomplete
        // file is never committed over the target.
        if (! written || ! isCompleteOnDisk (wav, file.getTemporary(), audio.getNumSamples(), audio.getNumChannels()) || ! file.commit())
            return Outcome::fail (exitOutputWrite, "cannot write " + target.getFullPathName() + ": writing failed");

        std::cout << "Demo clip " << target.getFullPathName() << "  (WAV, 24-bit, " << tools::demoSampleRate << " Hz, stereo, "
                  << tools::formatSeconds (audio.getNumSamples() / tools::demoSampleRate) << ")\n";
        return Outcome::ok();
    }
}

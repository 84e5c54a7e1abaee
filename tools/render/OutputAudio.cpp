/*
 * Picks and drives the writing of a render's output. chooseOutputFormat sets the format, either
 * the input's own or the float WAV held in OutputAudio, and the bit depth; openWriter creates a
 * writer with them on the PendingFile's temporary file; closeWriter finishes the writer and reads
 * the file back. They depend on that order, since openWriter uses the format and bits the first
 * sets. Every failure comes back as an Outcome naming the target file.
 */
#include "OutputAudio.h"

#include "AudioFormats.h"

namespace sorvane::render
{
    namespace
    {
        // The input's depth if the format writes it, else the nearest deeper one,
        // else the deepest it has.
        int writableBitDepth (juce::AudioFormat& format, int bits)
        {
            // Sorted ascending so the first depth at or above the input's is the nearest deeper
            // one: a 20-bit input with depths 16 and 24 gets 24, a 32-bit input gets 24 as the
            // deepest.
            auto depths = format.getPossibleBitDepths();
            std::sort (depths.begin(), depths.end());

            for (auto depth : depths)
                if (depth >= bits)
                    return depth;

            return depths.getLast();
        }
    }

    Outcome chooseOutputFormat (const InputAudio& input, bool writeFloat, OutputAudio& output)
    {
        const auto& target = output.file.getTarget();
        output.format = writeFloat ? static_cast<juce::AudioFormat*> (&output.floatWav) : input.format;
        output.formatName = shortFormatName (*output.format);
        output.bits = writeFloat ? 32 : writableBitDepth (*output.format, (int) input.reader->bitsPerSample);

        // The extension is compared ignoring case, so a FLAC input rendered to 'out.wav' without
        // --float is a usage error before any file is opened.
        if (! output.format->getFileExtensions().contains (target.getFileExtension(), true))
            return Outcome::fail (exitUsage, "OUTPUT " + target.getFileName() + " should end in "
                                               + output.format->getFileExtensions()[0] + ": "
                                               + (writeFloat ? juce::String ("--float writes a 32-bit float WAV")
                                                             : "it is written in the input's format (" + output.formatName
                                                                 + "), or as a float WAV with --float"));

        return Outcome::ok();
    }

    Outcome openWriter (const InputAudio& input, OutputAudio& output)
    {
        const auto& target = output.file.getTarget();
        juce::String error;
        auto stream = output.file.open (error);

        if (stream == nullptr)
            return Outcome::fail (exitOutputWrite, "cannot write " + target.getFullPathName() + ": " + error);

        output.writer.reset (output.format->createWriterFor (stream.get(), input.sampleRate, (unsigned int) input.numChannels,
                                                             output.bits, {}, output.formatName == "FLAC" ? 5 : 0));

        // On this path the stream is still held by the unique_ptr and closed on return.
        if (output.writer == nullptr)
            return Outcome::fail (exitOutputWrite, "cannot write " + target.getFullPathName() + ": " + output.formatName
                                                     + " cannot store " + juce::String (output.bits) + "-bit audio at "
                                                     + juce::String (input.sampleRate) + " Hz");

        stream.release(); // the writer owns it now
        return Outcome::ok();
    }

    Outcome closeWriter (const InputAudio& input, OutputAudio& output)
    {
        // Resetting the writer finishes the header and closes the stream before the file is read
        // back.
        output.writer.reset();

        // The output must hold exactly as many frames and channels as the input, so a short tail
        // is caught here.
        if (! isCompleteOnDisk (*output.format, output.file.getTemporary(), input.length, input.numChannels))
            return Outcome::fail (exitOutputWrite, "cannot write " + output.file.getTarget().getFullPathName()
                                                     + ": the file did not come out complete (disk full or file size limit?)");

        return Outcome::ok();
    }
}

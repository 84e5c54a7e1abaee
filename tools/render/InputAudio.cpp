/*
 * Opens one input file, checks that it can be rendered, and fills an InputAudio with its reader
 * and properties. openInput first checks that the file exists and can be read. It then builds a
 * reader over a WatchedFileInputStream through createWatchedReader, names the format, and checks
 * the channel count, rate and length. Last, it compares the header's length with what the file
 * holds, using measureFlac for FLAC and framesPresent for the rest, and refuses a file that falls
 * short.
 */
#include "InputAudio.h"

#include "AudioFormats.h"
#include "Format.h"

#include <cmath>
#include <sstream>

namespace sorvane::render
{
    namespace
    {
        juce::String describeLength (juce::int64 samples, double sampleRate)
        {
            // Example: 88200 samples at 44100 Hz give the duration of 2 seconds followed by the
            // sample count in parentheses.
            return describeDuration ((double) samples / sampleRate) + " (" + describeSampleCount (samples) + ")";
        }

        // As AudioFormatManager::createReaderFor (File) does it, by the
        // formats that take the file's extension, but on a stream that tells
        // when a read runs off the end of the file.
        juce::AudioFormatReader* createWatchedReader (juce::AudioFormatManager& formats, const juce::File& file,
                                                      WatchedFileInputStream*& watched)
        {
            // Formats are tried in manager order and the first that yields a reader wins. If the
            // stream cannot be opened, null is returned at once without trying further formats.
            for (int i = 0; i < formats.getNumKnownFormats(); ++i)
            {
                auto* format = formats.getKnownFormat (i);

                if (! format->canHandleFile (file))
                    continue;

                auto stream = std::make_unique<WatchedFileInputStream> (file);

                if (stream->failedToOpen())
                    return nullptr;

                // On success the reader owns the stream; on failure it stays ours.
                if (auto* reader = format->createReaderFor (stream.get(), false))
                {
                    // The caller's pointer then refers to a stream owned by the reader, and is
                    // valid only while the reader lives.
                    watched = stream.release();
                    return reader;
                }
            }

            return nullptr;
        }

        // The reader carries only a format name, so the format is found again by matching that
        // name; null if none matches.
        juce::AudioFormat* formatOfReader (juce::AudioFormatManager& manager, const juce::AudioFormatReader& reader)
        {
            for (int i = 0; i < manager.getNumKnownFormats(); ++i)
                if (manager.getKnownFormat (i)->getFormatName() == reader.getFormatName())
                    return manager.getKnownFormat (i);

            return nullptr;
        }
    }

    //==============================================================================
    juce::String InputAudio::describe() const
    {
        std::ostringstream rate;   // "44100", "22050.5"
        rate << sampleRate;

        return formatName + ", " + describeDepth (formatName, (int) reader->bitsPerSample, reader->usesFloatingPointData) + ", "
             + rate.str() + " Hz, " + tools::channelName (numChannels) + ", " + tools::formatSeconds ((double) length / sampleRate);
    }

    Outcome openInput (const juce::File& inputFile, juce::AudioFormatManager& formats, InputAudio& input)
    {
        input.file = inputFile;

        if (! inputFile.exists())
            return Outcome::fail (exitInputFile, "cannot read " + inputFile.getFullPathName() + ": no such file");

        if (inputFile.isDirectory())
            return Outcome::fail (exitInputFile, "cannot read " + inputFile.getFullPathName() + ": it is a directory");

        // The trial open separates files that exist but cannot be opened from files whose content
        // no format reads.
        if (! inputFile.hasReadAccess() || juce::FileInputStream (inputFile).failedToOpen())
            return Outcome::fail (exitInputFile, "cannot read " + inputFile.getFullPathName() + ": permission denied or not a regular file");

        input.reader.reset (createWatchedReader (formats, inputFile, input.stream));
        // formatName stays empty when no reader was made or the format has no short name.
        input.format = input.reader != nullptr ? formatOfReader (formats, *input.reader) : nullptr;
        input.formatName = input.format != nullptr ? shortFormatName (*input.format) : juce::String();

        if (input.formatName.isEmpty())
        {
            // The extension tells a damaged or undecodable file of a known kind apart from a kind
            // this program does not read at all.
            const auto known = formats.findFormatForFileExtension (inputFile.getFileExtension());
            const auto claimed = known != nullptr ? shortFormatName (*known) : juce::String();

            if (claimed.isNotEmpty())
                return Outcome::fail (exitInputFile, "cannot read " + inputFile.getFullPathName() + ": not a valid "
                                                       + claimed + " file, or a kind of " + claimed + " this program cannot decode");

            return Outcome::fail (exitInputFile, "unsupported input format: " + inputFile.getFullPathName()
                                                   + " (reads " + readableFormats + ")");
        }

        input.numChannels = (int) input.reader->numChannels;
        input.sampleRate = input.reader->sampleRate;
        input.length = input.reader->lengthInSamples;

        if (input.numChannels < 1 || input.numChannels > 2)
            return Outcome::fail (exitInputFile, inputFile.getFullPathName() + " has " + juce::String (input.numChannels)
                                                   + " channels; only mono and stereo files can be rendered");

        // Written as a negation so that a NaN rate, for which every comparison is false, fails as
        // well.
        if (! (input.sampleRate > 0.0 && std::isfinite (input.sampleRate)) || input.length < 0)
            return Outcome::fail (exitInputFile, "cannot read " + inputFile.getFullPathName() + ": its header is damaged");

        // Trust the data, not the header: a length the file cannot hold is
        // refused before anything is rendered.
        auto claimed = input.length, present = input.length;

       #if JUCE_USE_FLAC
        // claimed and present start equal to the reader's length, so a check that finds nothing to
        // measure leaves the file accepted.
        if (input.formatName == "FLAC")
        {
            // With no length in its header, JUCE's reader has counted the
            // frames itself; otherwise the header's claim is held to the frames.
            const auto flac = measureFlac (inputFile);

            // A claim of 0 means STREAMINFO gives no length; JUCE's own count then stands for
            // both.
            if (flac.claimed > 0)
            {
                claimed = flac.claimed;
                present = flac.present;
            }

            // The full claim is present but differs from the reader's truncated length. Example: a
            // claim of 4,294,967,396 samples reaches the reader as 100.
            if (present >= claimed && claimed != input.length)
                return Outcome::fail (exitInputFile, "cannot read " + inputFile.getFullPathName() + ": it holds "
                                                       + describeLength (claimed, input.sampleRate)
                                                       + ", more than this program reads from one FLAC file ("
                                                       + describeSampleCount (0xffffffff) + ")");
        }
        else
       #endif
        {
            // The reader must read from this same stream for its short reads to be counted, which
            // createWatchedReader ensures.
            present = framesPresent (*input.reader, *input.stream);
        }

        // Any shortfall refuses the file before rendering starts.
        if (present < claimed)
            return Outcome::fail (exitInputFile, "cannot read " + inputFile.getFullPathName() + ": its header claims "
                                                   + describeLength (claimed, input.sampleRate) + " but the file holds only "
                                                   + describeLength (present, input.sampleRate) + "; it is damaged or was cut short");

        if (input.formatName == "FLAC")
            input.stream = nullptr;   // the decoder reads ahead and runs into the end as a matter of course

        return Outcome::ok();
    }
}

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace sorvane::render
{
    // How much audio a file really holds, as opposed to what its header says.
    // JUCE's readers take the header's length on trust and pad whatever lies
    // beyond the end of the file with silence, so a damaged header (or a file
    // cut short) would render hours of nothing.

    // A file input stream that counts the reads it could not fill completely:
    // how a WAV or AIFF reader's request past the real end of the file shows.
    class WatchedFileInputStream : public juce::InputStream
    {
    public:
        explicit WatchedFileInputStream (const juce::File& file) : stream (file) {}

        bool failedToOpen() const noexcept              { return stream.failedToOpen(); }

        int getShortReads() const noexcept              { return shortReads; }
        void resetShortReads() noexcept                 { shortReads = 0; }

        juce::int64 getTotalLength() override           { return stream.getTotalLength(); }
        bool isExhausted() override                     { return stream.isExhausted(); }
        juce::int64 getPosition() override              { return stream.getPosition(); }
        bool setPosition (juce::int64 position) override { return stream.setPosition (position); }

        int read (void* destination, int numBytes) override
        {
            const auto got = stream.read (destination, numBytes);

            if (got < numBytes)
                ++shortReads;

            return got;
        }

    private:
        juce::FileInputStream stream;
        int shortReads = 0;
    };

    // The sample frames of an uncompressed (WAV or AIFF) file that are really
    // there: the reader's length if the last one is, otherwise the number of
    // complete frames before the file ends, found by bisection (a few dozen
    // one-frame reads). The reader must read from stream.
    juce::int64 framesPresent (juce::AudioFormatReader& reader, WatchedFileInputStream& stream);

   #if JUCE_USE_FLAC
    // A FLAC stream's length by FLAC's own decoder: what its STREAMINFO
    // header claims (in full: JUCE's reader keeps only the low 32 bits), and
    // what is there. A frame's header says which samples it holds, so a seek
    // to the claimed last sample succeeds on a file whose last frame merely
    // says it ends there. The claim stands only if the frames are where it
    // puts them: frame 0 right after the metadata, the frame holding the last
    // sample right after the frame before it, and a frame holding each eighth
    // of the claim in between (a dozen or so frames decoded, however long the
    // file). Otherwise what is there is the samples in the frames the decoder
    // reads from the file to its end (only a damaged file is decoded whole).
    struct FlacLength
    {
        juce::int64 claimed = 0, present = 0;
    };

    FlacLength measureFlac (const juce::File& file);
   #endif

    // "0.50 s", "4 min 05 s", "3 h 22 min": a length as a person reads it.
    juce::String describeDuration (double seconds);

    // "534,492,000 samples"
    juce::String describeSampleCount (juce::int64 samples);
}

#include "AudioLength.h"

#if JUCE_USE_FLAC
 #include <FLAC/stream_decoder.h>
#endif

#include <cmath>
#include <memory>

namespace sorvane::render
{
    juce::int64 framesPresent (juce::AudioFormatReader& reader, WatchedFileInputStream& stream)
    {
        const auto claimed = reader.lengthInSamples;
        juce::AudioBuffer<float> frame ((int) juce::jmax (1u, reader.numChannels), 1);

        const auto isPresent = [&] (juce::int64 index)
        {
            stream.resetShortReads();
            reader.read (&frame, 0, 1, index, true, true);
            return stream.getShortReads() == 0;
        };

        if (claimed <= 0 || isPresent (claimed - 1))
            return juce::jmax ((juce::int64) 0, claimed);

        // Frames [0, present) are all there; frame missing - 1 is not.
        juce::int64 present = 0, missing = claimed;

        while (missing - present > 1)
        {
            const auto middle = present + (missing - present) / 2;

            if (isPresent (middle - 1))
                present = middle;
            else
                missing = middle;
        }

        return present;
    }

   #if JUCE_USE_FLAC
    namespace
    {
        // What the decoder has written and reported since it was last reset.
        struct FlacFrames
        {
            juce::int64 firstSample = -1, endSample = -1;   // the last frame written: [firstSample, endSample)
            int errors = 0;

            // Where a gap in the frame numbers is, libFLAC writes silent frames
            // to fill it before the frame after the gap, all from that frame's
            // place in the file: only the last frame written from each place
            // is one the file holds.
            juce::int64 samplesBefore = 0, lastBlockSize = 0;
            FLAC__uint64 lastPosition = 0;

            juce::int64 samplesInFile() const noexcept   { return samplesBefore + lastBlockSize; }
        };

        FLAC__StreamDecoderWriteStatus noteFrame (const FLAC__StreamDecoder* decoder, const FLAC__Frame* frame,
                                                  const FLAC__int32* const*, void* data)
        {
            auto& frames = *static_cast<FlacFrames*> (data);
            frames.firstSample = (juce::int64) frame->header.number.sample_number;
            frames.endSample = frames.firstSample + (juce::int64) frame->header.blocksize;

            FLAC__uint64 position = 0;
            FLAC__stream_decoder_get_decode_position (decoder, &position);

            if (position != frames.lastPosition)
                frames.samplesBefore += frames.lastBlockSize;

            frames.lastPosition = position;
            frames.lastBlockSize = (juce::int64) frame->header.blocksize;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }

        // The decoder goes on past damage (a lost sync, a bad header or
        // checksum); the count tells the checks that it met some.
        void noteError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
        {
            ++static_cast<FlacFrames*> (data)->errors;
        }

        struct DecoderDeleter
        {
            void operator() (FLAC__StreamDecoder* decoder) const   { FLAC__stream_decoder_delete (decoder); }
        };

        using Decoder = std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter>;

        Decoder openFlac (const juce::File& file, FlacFrames& frames)
        {
            Decoder decoder (FLAC__stream_decoder_new());

            if (decoder == nullptr
                || FLAC__stream_decoder_init_file (decoder.get(), file.getFullPathName().toRawUTF8(), noteFrame, nullptr,
                                                   noteError, &frames) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
                return nullptr;

            return decoder;
        }

        // The decoder must stand right after the metadata. Seeks are allowed
        // their errors: landing inside a frame loses sync as a matter of course.
        bool framesHoldClaim (FLAC__StreamDecoder* decoder, FlacFrames& frames, juce::int64 claimed)
        {
            const auto decodeNextFrame = [&]
            {
                frames = {};
                return FLAC__stream_decoder_process_single (decoder) && frames.errors == 0;
            };

            const auto seekTo = [&] (juce::int64 sample)
            {
                frames = {};
                return FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) sample);
            };

            if (! decodeNextFrame() || frames.firstSample != 0)
                return false;

            const auto firstEnd = frames.endSample;

            if (claimed <= firstEnd)
                return true;

            // A seek writes its frame from the sought sample on; the decoder
            // still knows the frame's whole block size.
            if (! seekTo (claimed - 1))
                return false;

            const auto lastEnd = frames.endSample;
            const auto lastStart = lastEnd - (juce::int64) FLAC__stream_decoder_get_blocksize (decoder);

            if (lastStart < firstEnd
                || ! seekTo (lastStart - 1) || frames.endSample != lastStart
                || ! decodeNextFrame() || frames.firstSample != lastStart || frames.endSample != lastEnd)
                return false;

            for (int eighth = 1; eighth < 8; ++eighth)
            {
                const auto sample = claimed / 8 * eighth;

                if (sample >= firstEnd && sample < lastStart && ! seekTo (sample))
                    return false;
            }

            return true;
        }
    }

    FlacLength measureFlac (const juce::File& file)
    {
        FlacLength length;

        // The usual case, a whole file: a few seeks, each bisecting over the
        // file and decoding a handful of frames.
        {
            FlacFrames frames;
            auto decoder = openFlac (file, frames);

            if (decoder == nullptr)
                return length;

            // JUCE's reader goes on with STREAMINFO alone when a later
            // metadata block cannot be read; what decodes after it is counted
            // below.
            const auto metadataRead = FLAC__stream_decoder_process_until_end_of_metadata (decoder.get());
            length.claimed = (juce::int64) FLAC__stream_decoder_get_total_samples (decoder.get());

            if (metadataRead && (length.claimed == 0 || framesHoldClaim (decoder.get(), frames, length.claimed)))
            {
                length.present = length.claimed;
                return length;
            }
        }

        // Only for a file that is not what it claims: decode it to the end.
        FlacFrames frames;

        if (auto decoder = openFlac (file, frames))
            FLAC__stream_decoder_process_until_end_of_stream (decoder.get());

        length.present = juce::jmin (length.claimed, frames.samplesInFile());
        return length;
    }
   #endif

    juce::String describeSampleCount (juce::int64 samples)
    {
        auto digits = juce::String (samples);
        juce::String grouped;

        for (int i = 0; i < digits.length(); ++i)
        {
            if (i > 0 && (digits.length() - i) % 3 == 0)
                grouped << ",";

            grouped << digits[i];
        }

        return grouped + (samples == 1 ? " sample" : " samples");
    }

    juce::String describeDuration (double seconds)
    {
        if (seconds < 60.0)
            return juce::String (seconds, 2) + " s";

        const auto whole = (juce::int64) std::floor (seconds);

        if (whole < 3600)
            return juce::String (whole / 60) + " min " + juce::String (whole % 60).paddedLeft ('0', 2) + " s";

        return juce::String (whole / 3600) + " h " + juce::String ((whole / 60) % 60).paddedLeft ('0', 2) + " min";
    }
}

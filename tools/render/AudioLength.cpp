#include "AudioLength.h"

#include <FLAC/stream_decoder.h>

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

    namespace
    {
        struct FlacCount
        {
            juce::int64 samples = 0;
        };

        FLAC__StreamDecoderWriteStatus countFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                   const FLAC__int32* const*, void* data)
        {
            static_cast<FlacCount*> (data)->samples += (juce::int64) frame->header.blocksize;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }

        // Damaged frames are skipped; what counts is the frames that decode.
        void ignoreError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

        struct DecoderDeleter
        {
            void operator() (FLAC__StreamDecoder* decoder) const   { FLAC__stream_decoder_delete (decoder); }
        };

        using Decoder = std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter>;

        Decoder openFlac (const juce::File& file, FlacCount& count)
        {
            Decoder decoder (FLAC__stream_decoder_new());

            if (decoder == nullptr
                || FLAC__stream_decoder_init_file (decoder.get(), file.getFullPathName().toRawUTF8(), countFrame, nullptr,
                                                   ignoreError, &count) != FLAC__STREAM_DECODER_INIT_STATUS_OK
                || ! FLAC__stream_decoder_process_until_end_of_metadata (decoder.get()))
                return nullptr;

            return decoder;
        }
    }

    FlacLength measureFlac (const juce::File& file)
    {
        FlacLength length;

        // The usual case, a whole file: the seek bisects over the file and
        // decodes a handful of frames.
        {
            FlacCount ignored;
            auto decoder = openFlac (file, ignored);

            if (decoder == nullptr)
                return length;

            length.claimed = (juce::int64) FLAC__stream_decoder_get_total_samples (decoder.get());

            if (length.claimed == 0 || FLAC__stream_decoder_seek_absolute (decoder.get(), (FLAC__uint64) (length.claimed - 1)))
            {
                length.present = length.claimed;
                return length;
            }
        }

        // Only for a file that cannot be what it claims: decode it to the end.
        FlacCount count;

        if (auto decoder = openFlac (file, count))
            FLAC__stream_decoder_process_until_end_of_stream (decoder.get());

        length.present = juce::jmin (length.claimed, count.samples);
        return length;
    }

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

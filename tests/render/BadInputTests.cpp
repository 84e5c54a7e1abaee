// Every way a render can be refused: one line on stderr naming the problem,
// the exit code for its kind, and nothing left where the output would go.
#include "RenderTestSupport.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <random>
#include <sys/utsname.h>

using namespace render_test;

namespace
{
    //==============================================================================
    // FLAC files made with libFLAC's own encoder, which also writes seek tables
    // and any block size, and the ways to make one lie about its length.
    struct FlacKind
    {
        int channels, bits;
        double sampleRate;
        int numSamples;
        unsigned blockSize;
        bool seekTable;
    };

    bool writeFlac (const juce::File& file, const FlacKind& kind)
    {
        const auto audio = testSignal (kind.channels, kind.sampleRate, (kind.numSamples + 0.5) / kind.sampleRate);
        std::unique_ptr<FLAC__StreamEncoder, decltype (&FLAC__stream_encoder_delete)> encoder (FLAC__stream_encoder_new(),
                                                                                                FLAC__stream_encoder_delete);
        std::unique_ptr<FLAC__StreamMetadata, decltype (&FLAC__metadata_object_delete)> seekTable (nullptr, FLAC__metadata_object_delete);
        auto* stream = encoder.get();

        FLAC__stream_encoder_set_channels (stream, (unsigned) kind.channels);
        FLAC__stream_encoder_set_bits_per_sample (stream, (unsigned) kind.bits);
        FLAC__stream_encoder_set_sample_rate (stream, (unsigned) kind.sampleRate);
        FLAC__stream_encoder_set_compression_level (stream, 5);
        FLAC__stream_encoder_set_blocksize (stream, kind.blockSize);
        FLAC__stream_encoder_set_streamable_subset (stream, false);   // blocks beyond 4608 at 48 kHz and below

        if (kind.seekTable)
        {
            seekTable.reset (FLAC__metadata_object_new (FLAC__METADATA_TYPE_SEEKTABLE));
            auto* table = seekTable.get();

            if (! FLAC__metadata_object_seektable_template_append_spaced_points_by_samples (table, 3 * kind.blockSize, (FLAC__uint64) kind.numSamples)
                || ! FLAC__metadata_object_seektable_template_sort (table, true)
                || ! FLAC__stream_encoder_set_metadata (stream, &table, 1))
                return false;
        }

        if (FLAC__stream_encoder_init_file (stream, file.getFullPathName().toRawUTF8(), nullptr, nullptr) != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
            return false;

        const auto fullScale = (float) ((1 << (kind.bits - 1)) - 1);
        std::vector<FLAC__int32> interleaved;

        for (int i = 0; i < kind.numSamples; ++i)
            for (int channel = 0; channel < kind.channels; ++channel)
                interleaved.push_back ((FLAC__int32) std::lrint (audio.getSample (channel, i) * fullScale));

        const auto encoded = FLAC__stream_encoder_process_interleaved (stream, interleaved.data(), (unsigned) kind.numSamples);
        return FLAC__stream_encoder_finish (stream) && encoded;
    }

    // Where each frame lies in the file, by libFLAC's decoder.
    struct FlacFrame
    {
        size_t offset, size;
    };

    std::vector<FlacFrame> flacFrames (const juce::File& file)
    {
        std::vector<FLAC__uint64> ends;
        std::unique_ptr<FLAC__StreamDecoder, decltype (&FLAC__stream_decoder_delete)> decoder (FLAC__stream_decoder_new(),
                                                                                                FLAC__stream_decoder_delete);
        const auto noteEnd = [] (const FLAC__StreamDecoder* d, const FLAC__Frame*, const FLAC__int32* const*, void* data)
        {
            FLAC__uint64 position = 0;
            FLAC__stream_decoder_get_decode_position (d, &position);
            static_cast<std::vector<FLAC__uint64>*> (data)->push_back (position);
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        };

        FLAC__uint64 start = 0;

        if (FLAC__stream_decoder_init_file (decoder.get(), file.getFullPathName().toRawUTF8(), noteEnd, nullptr,
                                            [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}, &ends)
                != FLAC__STREAM_DECODER_INIT_STATUS_OK
            || ! FLAC__stream_decoder_process_until_end_of_metadata (decoder.get())
            || ! FLAC__stream_decoder_get_decode_position (decoder.get(), &start)
            || ! FLAC__stream_decoder_process_until_end_of_stream (decoder.get()))
            return {};

        std::vector<FlacFrame> frames;

        for (auto end : ends)
        {
            frames.push_back ({ (size_t) start, (size_t) (end - start) });
            start = end;
        }

        return frames;
    }

    // FLAC's checksums: CRC-8 over a frame's header, CRC-16 over the whole frame.
    template <int bits, unsigned polynomial>
    unsigned flacCrc (const std::vector<juce::uint8>& data)
    {
        constexpr unsigned top = 1u << (bits - 1), mask = (1u << bits) - 1;
        unsigned crc = 0;

        for (auto byte : data)
        {
            crc ^= (unsigned) byte << (bits - 8);

            for (int bit = 0; bit < 8; ++bit)
                crc = ((crc & top) != 0 ? (crc << 1) ^ polynomial : crc << 1) & mask;
        }

        return crc;
    }

    // A frame number as a frame header codes it: UTF-8's scheme, up to 6 bytes.
    std::vector<juce::uint8> codedFrameNumber (juce::uint32 number)
    {
        if (number < 0x80)
            return { (juce::uint8) number };

        int length = 2;

        while (length < 6 && number >= (1u << (5 * length + 1)))
            ++length;

        std::vector<juce::uint8> coded ((size_t) length);

        for (int i = length - 1; i > 0; --i, number >>= 6)
            coded[(size_t) i] = (juce::uint8) (0x80 | (number & 0x3f));

        coded[0] = (juce::uint8) ((0xff00 >> length) | number);
        return coded;
    }

    // Gives a frame of a fixed-block-size stream another number, with both
    // checksums made good: a frame header that lies about which samples it holds.
    std::vector<juce::uint8> renumbered (const std::vector<juce::uint8>& frame, juce::uint32 number)
    {
        const auto first = frame[4];
        size_t numberLength = 1;

        while (first >= 0xc0 && (first & (0x80 >> numberLength)) != 0)
            ++numberLength;

        const auto blockCode = frame[2] >> 4, rateCode = frame[2] & 0x0f;
        const auto extra = (size_t) (blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0) + (size_t) (rateCode == 12 ? 1 : rateCode >= 13 && rateCode <= 14 ? 2 : 0);
        const auto headerEnd = 4 + numberLength + extra;   // where the CRC-8 is

        std::vector<juce::uint8> result (frame.begin(), frame.begin() + 4);
        const auto coded = codedFrameNumber (number);
        result.insert (result.end(), coded.begin(), coded.end());
        result.insert (result.end(), frame.begin() + (long) (4 + numberLength), frame.begin() + (long) headerEnd);
        result.push_back ((juce::uint8) flacCrc<8, 0x07> (result));
        result.insert (result.end(), frame.begin() + (long) headerEnd + 1, frame.end() - 2);

        const auto crc16 = flacCrc<16, 0x8005> (result);
        result.push_back ((juce::uint8) (crc16 >> 8));
        result.push_back ((juce::uint8) crc16);
        return result;
    }

    // The lying files' common source: 16-bit stereo 44.1 kHz, 1.86 s in 20
    // whole frames of 4096 samples.
    const FlacKind liarSource { 2, 16, 44100.0, 81920, 4096, false };

    // The source, its STREAMINFO claiming `claimed` samples and its last
    // `frames` frame headers renumbered to match: the last one says it holds
    // the claimed last sample, and each before it says it comes just before.
    bool makeLyingFlac (const juce::File& file, juce::int64 claimed, int frames)
    {
        if (! writeFlac (file, liarSource) || ! claimLength (file, claimed))
            return false;

        const auto layout = flacFrames (file);
        juce::MemoryBlock block;

        if (layout.size() != (size_t) liarSource.numSamples / liarSource.blockSize || ! file.loadFileAsData (block))
            return false;

        std::vector<juce::uint8> data (static_cast<const juce::uint8*> (block.getData()),
                                       static_cast<const juce::uint8*> (block.getData()) + block.getSize());
        const auto lastNumber = (juce::uint32) ((claimed - 1) / liarSource.blockSize);

        // From the end backwards, so that the frames still to do stay where they are.
        for (int i = 0; i < frames; ++i)
        {
            const auto& frame = layout[layout.size() - 1 - (size_t) i];
            const auto begin = data.begin() + (long) frame.offset, end = begin + (long) frame.size;
            const auto changed = renumbered (std::vector<juce::uint8> (begin, end), lastNumber - (juce::uint32) i);
            data.erase (begin, end);
            data.insert (data.begin() + (long) frame.offset, changed.begin(), changed.end());
        }

        return file.replaceWithData (data.data(), data.size());
    }

    // Makes the last metadata block `extra` bytes longer, so that it takes in
    // the start of the first frame: the metadata is damaged, the audio is not.
    bool lengthenLastMetadataBlock (const juce::File& file, int extra)
    {
        juce::MemoryBlock data;

        if (! file.loadFileAsData (data))
            return false;

        auto* bytes = static_cast<juce::uint8*> (data.getData());
        const auto blockLength = [bytes] (size_t at) { return (size_t) ((bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]); };
        size_t at = 4;

        while (at + 4 <= data.getSize() && (bytes[at] & 0x80) == 0)
            at += 4 + blockLength (at);

        if (at + 4 > data.getSize())
            return false;

        const auto longer = blockLength (at) + (size_t) extra;

        for (size_t i = 0; i < 3; ++i)
            bytes[at + 3 - i] = (juce::uint8) (longer >> (8 * i));

        return file.replaceWithData (data.getData(), data.getSize());
    }

    //==============================================================================
    struct BadInputCase
    {
        const char* name;
        std::vector<const char*> args;   // "$in", "$out" etc. stand for files in the scratch folder
        int exitCode;
        const char* message;
        long long fileSizeLimit = 0;     // bytes the renderer may write to a file; 0: no limit
    };

    // $scratch: the test's folder
    // $in:    a good 2 s stereo 24-bit WAV    $out:   out.wav beside it
    // $three: a 3-channel WAV                 $junk:  text named .wav
    // $text:  text named .mp3                 $dir:   a folder named folder.wav
    // $fake:  a folder named Fake.vst3 with no plug-in in it
    // $batchdir: outdir, an empty folder for --output-dir
    // Headers that claim more audio than their files hold (each file 0.5 s):
    // $wavlong:  16-bit stereo 44.1 kHz WAV claiming 3 h 22 min
    // $aifflong: 16-bit mono 48 kHz AIFF claiming 1 h
    // $flac13h:  24-bit stereo 44.1 kHz FLAC claiming 13 h
    // $flac25h:  16-bit mono 48 kHz FLAC claiming 25 h
    // And files cut short, whose headers are as written:
    // $wavcut:   $in's first 60 %        $flaccut: a 2 s FLAC's first 40 %
    // $lie:CLAIM:FRAMES: a 1.86 s FLAC whose STREAMINFO claims CLAIM samples
    // and whose last FRAMES frame headers are renumbered to match (see
    // makeLyingFlac); with FRAMES above 0 a seek to the claimed last sample
    // finds it.
    // $swallowed: that 1.86 s FLAC, whole and claiming no more, but with its
    // last metadata block running 16 bytes into the first frame.
    const BadInputCase badInputCases[] {
        { "UnknownOption",          { "--gain", "3", "$in", "$out" },                           2, "unknown option '--gain'" },
        { "DriveOutOfRange",        { "--drive", "150", "$in", "$out" },                        2, "--drive must be between 0 and 100 (got 150)" },
        { "InputBelowRange",        { "--input=-30", "$in", "$out" },                           2, "--input must be between -24 and 24 (got -30)" },
        { "OutputAboveRange",       { "--output", "24.5", "$in", "$out" },                      2, "--output must be between -24 and 24 (got 24.5)" },
        { "ValueNotANumber",        { "--tone", "bright", "$in", "$out" },                      2, "--tone expects a number (got 'bright')" },
        { "ValueMissing",           { "$in", "$out", "--mix" },                                 2, "--mix needs a value" },
        { "BlockOutOfRange",        { "--block", "0", "$in", "$out" },                          2, "--block must be between 1 and 65536 (got 0)" },
        { "OutputMissing",          { "$in" },                                                  2, "missing OUTPUT" },
        { "ExtraArgument",          { "$in", "$out", "more.wav" },                              2, "unexpected argument 'more.wav'" },
        { "OutputIsInput",          { "$in", "$in" },                                           2, "OUTPUT must not be the INPUT" },
        { "OutputInOtherFormat",    { "$in", "$scratch/out.flac" },                             2, "should end in .wav" },
        { "InputMissing",           { "$scratch/missing.wav", "$out" },                         3, "missing.wav: no such file" },
        { "InputNotAudio",          { "$junk", "$out" },                                        3, "not a valid WAV file" },
        { "InputFormatUnknown",     { "$text", "$out" },                                        3, "unsupported input format" },
        { "InputThreeChannels",     { "$three", "$out" },                                       3, "has 3 channels" },
        { "InputIsFolder",          { "$dir", "$out" },                                         3, "it is a directory" },
        { "OutputFolderMissing",    { "$in", "$scratch/nowhere/out.wav" },                      5, "no such directory" },
        { "OutputIsFolder",         { "$in", "$dir" },                                          5, "it is a directory" },
        { "SpectrumNotPng",         { "--spectrum", "$scratch/s.jpg", "$in", "$out" },          2, "name it .png" },
        { "SpectrumFolderMissing",  { "--spectrum", "$scratch/nowhere/s.png", "$in", "$out" },  5, "spectrum picture" },
        { "DiskFillsUp",            { "$in", "$out" },                                          5, "cannot write", 32768 },
        { "BundleMissing",          { "--plugin", "$scratch/None.vst3", "$in", "$out" },        4, "no plug-in bundle at" },
        { "BundleNotAPlugin",       { "--plugin", "$fake", "$in", "$out" },                     4, "not a loadable VST3 bundle" },

        { "WavHeaderClaimsHours",   { "$wavlong", "$out" },                                     3,
          "its header claims 3 h 22 min (534,492,000 samples) but the file holds only 0.50 s (22,050 samples); it is damaged or was cut short" },
        { "AiffHeaderClaimsAnHour", { "$aifflong", "$scratch/out.aiff" },                       3,
          "its header claims 1 h 00 min (172,800,000 samples) but the file holds only 0.50 s (24,000 samples)" },
        { "FlacHeaderClaims13Hours", { "$flac13h", "$scratch/out.flac" },                       3,
          "its header claims 13 h 00 min (2,063,880,000 samples) but the file holds only 0.50 s (22,050 samples)" },
        { "FlacHeaderClaims25Hours", { "$flac25h", "$scratch/out.flac" },                       3,
          "its header claims 25 h 00 min (4,320,000,000 samples) but the file holds only 0.50 s (24,000 samples)" },
        { "WavCutShort",            { "$wavcut", "$out" },                                      3, "its header claims 2.00 s (88,200 samples) but the file holds only 1." },
        { "FlacCutShort",           { "$flaccut", "$scratch/out.flac" },                        3, "its header claims 2.00 s (88,200 samples) but the file holds only 0." },

        // Just under and over the lengths where 32-bit arithmetic wraps, and
        // the most STREAMINFO can claim.
        { "FlacClaimsJustUnder2To31",      { "$lie:2147483647:0", "$scratch/out.flac" },  3,
          "its header claims 13 h 31 min (2,147,483,647 samples) but the file holds only 1.86 s (81,920 samples)" },
        { "FlacClaimsJustOver2To31",       { "$lie:2147483649:0", "$scratch/out.flac" },  3,
          "its header claims 13 h 31 min (2,147,483,649 samples) but the file holds only 1.86 s (81,920 samples)" },
        { "FlacClaimsJustUnder2To32",      { "$lie:4294967295:0", "$scratch/out.flac" },  3,
          "its header claims 27 h 03 min (4,294,967,295 samples) but the file holds only 1.86 s (81,920 samples)" },
        { "FlacClaimsJustOver2To32",       { "$lie:4294967297:0", "$scratch/out.flac" },  3,
          "its header claims 27 h 03 min (4,294,967,297 samples) but the file holds only 1.86 s (81,920 samples)" },
        { "FlacClaimsMostItCan",           { "$lie:68719476735:0", "$scratch/out.flac" }, 3,
          "its header claims 432 h 51 min (68,719,476,735 samples) but the file holds only 1.86 s (81,920 samples)" },
        { "FlacLastFrameClaimsJustUnder2To31", { "$lie:2147483647:1", "$scratch/out.flac" },  3,
          "its header claims 13 h 31 min (2,147,483,647 samples) but the file holds only 1.86 s (81,920 samples)" },
        { "FlacLastFrameClaimsJustOver2To31",  { "$lie:2147483649:1", "$scratch/out.flac" },  3,
          "its header claims 13 h 31 min (2,147,483,649 samples) but the file holds only 1.86 s (81,920 samples)" },
        { "FlacLastFrameClaimsJustUnder2To32", { "$lie:4294967295:1", "$scratch/out.flac" },  3,
          "its header claims 27 h 03 min (4,294,967,295 samples) but the file holds only 1.86 s (81,920 samples)" },
        { "FlacLastFrameClaimsJustOver2To32",  { "$lie:4294967297:1", "$scratch/out.flac" },  3,
          "its header claims 27 h 03 min (4,294,967,297 samples) but the file holds only 1.86 s (81,920 samples)" },
        { "FlacLastFrameClaimsMostItCan",      { "$lie:68719476735:1", "$scratch/out.flac" }, 3,
          "its header claims 432 h 51 min (68,719,476,735 samples) but the file holds only 1.86 s (81,920 samples)" },
        { "FlacMetadataRunsIntoTheAudio",      { "$swallowed", "$scratch/out.flac" },         3,
          "its header claims 1.86 s (81,920 samples) but the file holds only 1.76 s (77,824 samples)" },
        // A frame's worth more, too little for a gap in the numbering to show
        // between the two ends: only the frame before the last gives it away.
        { "FlacLastFrameClaimsOneFrameMore",   { "$lie:86016:1", "$scratch/out.flac" },       3,
          "its header claims 1.95 s (86,016 samples) but the file holds only 1.86 s (81,920 samples)" },
        { "FlacLastTwoFramesClaim13Hours",     { "$lie:2147483649:2", "$scratch/out.flac" },  3,
          "its header claims 13 h 31 min (2,147,483,649 samples) but the file holds only 1.86 s (81,920 samples)" },

        { "PresetUnknown",          { "--preset", "Nope", "$in", "$out" },                      2, "unknown preset 'Nope'; the factory presets are: " },
        { "PresetNameMissing",      { "$in", "$out", "--preset" },                              2, "--preset needs a value" },
        { "JobsWithoutBatch",       { "--jobs", "2", "$in", "$out" },                           2, "--jobs is for a batch" },
        { "JobsOutOfRange",         { "--jobs", "0", "--output-dir", "$batchdir", "$in" },        2, "--jobs must be between 1 and 256 (got 0)" },
        { "JobsNotWhole",           { "--jobs=1.5", "--output-dir", "$batchdir", "$in" },         2, "--jobs must be a whole number" },
        { "BatchWithoutInputs",     { "--output-dir", "$batchdir" },                              2, "missing INPUT files for --output-dir" },
        { "BatchWithSpectrum",      { "--spectrum", "$scratch/s.png", "--output-dir", "$batchdir", "$in" }, 2, "--spectrum draws one file's chart" },
        { "BatchWithFloat",         { "--float", "--output-dir", "$batchdir", "$in" },            2, "--float does not go with --output-dir" },
        { "BatchNamesCollide",      { "--output-dir", "$batchdir", "$in", "$scratch/other/in.wav" }, 2, "two INPUT files are named in.wav" },
        { "BatchInputGivenTwice",   { "--output-dir", "$batchdir", "$in", "$in" },                2, "is given twice" },
        { "BatchWouldOverwriteInput", { "--output-dir", "$scratch", "$in" },                    2, "is in --output-dir itself: its output would overwrite it" },
        { "BatchFolderMissing",     { "--output-dir", "$scratch/nowhere", "$in" },              5, "no such directory" },
        { "BatchFolderIsAFile",     { "--output-dir", "$junk", "$in" },                         5, "it is not a directory" },
        { "BatchBundleMissing",     { "--plugin", "$scratch/None.vst3", "--output-dir", "$batchdir", "$in" }, 4, "no plug-in bundle at" },

        // How the command line is read: "--name=value" is one value, empty
        // or not; a value is taken whatever it looks like; "--" ends the options.
        { "UnknownOptionWithValue", { "--gain=3", "$in", "$out" },                              2, "sorvane-render: unknown option '--gain' (see --help)" },
        { "UnknownSingleDashWord",  { "-help", "$in", "$out" },                                 2, "sorvane-render: unknown option '-help' (see --help)" },
        { "UnknownNegativeNumber",  { "-3", "$in", "$out" },                                    2, "sorvane-render: unknown option '-3' (see --help)" },
        { "FlagGivenAValue",        { "--float=1", "$in", "$out" },                             2, "sorvane-render: --float takes no value" },
        { "HelpGivenAnEmptyValue",  { "$in", "$out", "--help=" },                               2, "sorvane-render: --help takes no value" },
        { "EmptyValueAfterEquals",  { "--drive=", "$in", "$out" },                              2, "sorvane-render: --drive expects a number (got '')" },
        { "EmptyPathAfterEquals",   { "--spectrum=", "$in", "$out" },                           2, "sorvane-render: --spectrum needs a path" },
        { "EmptyPath",              { "--plugin", "", "$in", "$out" },                          2, "sorvane-render: --plugin needs a path" },
        { "ValueLooksLikeAnOption", { "--preset", "--mix", "$in", "$out" },                     2, "sorvane-render: unknown preset '--mix'; the factory presets are: " },
        { "BlockNotWhole",          { "--block", "64.5", "$in", "$out" },                       2, "sorvane-render: --block must be a whole number of samples (got 64.5)" },
        { "JobsNotWholeWithValue",  { "--jobs", " 2.5 ", "--output-dir", "$batchdir", "$in" },  2, "sorvane-render: --jobs must be a whole number (got 2.5)" },
        { "NoFiles",                { },                                                        2, "sorvane-render: missing INPUT and OUTPUT files (see --help)" },
        { "OptionAfterEndOfOptions", { "$in", "--", "$out", "--float" },                        2, "sorvane-render: unexpected argument '--float': give one INPUT and one OUTPUT" },
        { "SpectrumIsTheOutput",    { "--spectrum", "$scratch/o.png", "$in", "$scratch/o.png" }, 2, "sorvane-render: --spectrum must name a file of its own" },
        { "BracketedFileName",      { "$scratch/[a,b]", "$out" },                               3, "/[a,b]: no such file" },
        { "DemoWithFiles",          { "--make-demo", "$scratch/demo.wav", "$in" },              2, "sorvane-render: --make-demo writes one file and takes no INPUT or OUTPUT (got '" },
    };
}

class BadInput : public ::testing::TestWithParam<BadInputCase>
{
protected:
    void SetUp() override
    {
        juce::WavAudioFormat wav;
        ASSERT_TRUE (writeAudio (scratch.file ("in.wav"), wav, testSignal (2, 44100.0, 2.0), 44100.0, 24));
        ASSERT_TRUE (writeAudio (scratch.file ("three.wav"), wav, testSignal (3, 44100.0, 0.1), 44100.0, 16));
        ASSERT_TRUE (scratch.file ("junk.wav").replaceWithText ("RIFF? no, just some words in a file"));
        ASSERT_TRUE (scratch.file ("notes.mp3").replaceWithText ("not audio either"));
        ASSERT_TRUE (scratch.file ("folder.wav").createDirectory());
        // Where a host on this machine looks for the shared object: JUCE
        // names the folder after the processor uname reports.
        utsname machine {};
        ASSERT_EQ (uname (&machine), 0);
        const auto objectFolder = "Fake.vst3/Contents/" + juce::String (machine.machine) + "-linux";
        ASSERT_TRUE (scratch.file (objectFolder).createDirectory());
        ASSERT_TRUE (scratch.file (objectFolder + "/Fake.so").replaceWithText ("not a shared object"));
        ASSERT_TRUE (scratch.file ("outdir").createDirectory());

        juce::AiffAudioFormat aiff;
        juce::FlacAudioFormat flac;
        const struct { const char* name; juce::AudioFormat& format; int channels; double rate; int bits; double claimedSeconds; } liars[] {
            { "long.wav",   wav,  2, 44100.0, 16, 3 * 3600 + 22 * 60 },
            { "long.aiff",  aiff, 1, 48000.0, 16, 3600 },
            { "13h.flac",   flac, 2, 44100.0, 24, 13 * 3600 },
            { "25h.flac",   flac, 1, 48000.0, 16, 25 * 3600 },
        };

        for (const auto& liar : liars)
        {
            const auto file = scratch.file (liar.name);
            ASSERT_TRUE (writeAudio (file, liar.format, testSignal (liar.channels, liar.rate, 0.5), liar.rate, liar.bits)) << liar.name;
            ASSERT_TRUE (claimLength (file, (juce::int64) (liar.claimedSeconds * liar.rate))) << liar.name;
        }

        ASSERT_TRUE (scratch.file ("in.wav").copyFileTo (scratch.file ("cut.wav")));
        ASSERT_TRUE (cutShort (scratch.file ("cut.wav"), 0.6));
        ASSERT_TRUE (writeAudio (scratch.file ("cut.flac"), flac, testSignal (2, 44100.0, 2.0), 44100.0, 16));
        ASSERT_TRUE (cutShort (scratch.file ("cut.flac"), 0.4));

        ASSERT_TRUE (writeFlac (scratch.file ("swallowed.flac"), liarSource));
        ASSERT_TRUE (lengthenLastMetadataBlock (scratch.file ("swallowed.flac"), 16));

        for (const auto* arg : GetParam().args)
        {
            const auto lie = juce::StringArray::fromTokens (arg, ":", {});

            if (lie[0] == "$lie")
                ASSERT_TRUE (makeLyingFlac (lyingFile (arg), lie[1].getLargeIntValue(), lie[2].getIntValue())) << arg;
        }
    }

    juce::File lyingFile (const juce::String& arg) const
    {
        return scratch.file (arg.substring (1).replaceCharacter (':', '-') + ".flac");
    }

    juce::String expand (const juce::String& arg) const
    {
        if (arg.startsWith ("$lie:"))
            return lyingFile (arg).getFullPathName();

        return arg.replace ("$in", scratch.file ("in.wav").getFullPathName())
                  .replace ("$out", scratch.file ("out.wav").getFullPathName())
                  .replace ("$three", scratch.file ("three.wav").getFullPathName())
                  .replace ("$junk", scratch.file ("junk.wav").getFullPathName())
                  .replace ("$text", scratch.file ("notes.mp3").getFullPathName())
                  .replace ("$dir", scratch.file ("folder.wav").getFullPathName())
                  .replace ("$fake", scratch.file ("Fake.vst3").getFullPathName())
                  .replace ("$batchdir", scratch.file ("outdir").getFullPathName())
                  .replace ("$wavlong", scratch.file ("long.wav").getFullPathName())
                  .replace ("$aifflong", scratch.file ("long.aiff").getFullPathName())
                  .replace ("$flac13h", scratch.file ("13h.flac").getFullPathName())
                  .replace ("$flac25h", scratch.file ("25h.flac").getFullPathName())
                  .replace ("$wavcut", scratch.file ("cut.wav").getFullPathName())
                  .replace ("$flaccut", scratch.file ("cut.flac").getFullPathName())
                  .replace ("$swallowed", scratch.file ("swallowed.flac").getFullPathName())
                  .replace ("$scratch", scratch.dir.getFullPathName());
    }

    Scratch scratch;
};

TEST_P (BadInput, IsRefusedWithOneClearMessageAndNoOutput)
{
    const auto& c = GetParam();
    const auto before = scratch.names();

    juce::StringArray args { "--plugin", bundle().getFullPathName() };

    for (const auto* arg : c.args)
        args.add (expand (arg));

    // A header that lies about the length can make a render run for hours.
    sorvane::test::CommandOptions options;
    options.timeLimit = std::chrono::seconds (60);

    if (c.fileSizeLimit > 0)
        options.fileSizeLimit = c.fileSizeLimit;

    const auto run = runRenderer (args, options);

    ASSERT_FALSE (run.timedOut) << "still rendering after a minute:\n" << run.out;
    EXPECT_EQ (run.exitCode, c.exitCode) << run.err;

    const auto lines = juce::StringArray::fromLines (run.err.trimEnd());
    EXPECT_EQ (lines.size(), 1) << run.err;
    EXPECT_TRUE (lines[0].startsWith ("sorvane-render: ")) << run.err;
    EXPECT_TRUE (run.err.contains (c.message)) << "expected '" << c.message << "' in: " << run.err;

    // No output, finished or not, and no temporary file left behind.
    EXPECT_EQ (scratch.names(), before);
    EXPECT_FALSE (scratch.file ("nowhere").exists());
    EXPECT_EQ (scratch.file ("outdir").getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0) << "hidden files included";
}

INSTANTIATE_TEST_SUITE_P (Cases, BadInput, ::testing::ValuesIn (badInputCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
// Every kind of whole FLAC file renders in full, however its length is found:
// one frame or many, partial last frames, large blocks, seek tables, and no
// length in STREAMINFO at all (0 there means "unknown").
namespace
{
    struct GenuineFlacCase
    {
        const char* name;
        FlacKind kind;
        bool lengthUnknown;
    };

    const GenuineFlacCase genuineFlacCases[] {
        { "OneSample",              { 1, 16, 44100.0,      1, 4096, false }, false },
        { "OneShortFrameMono",      { 1, 16, 44100.0,   2205, 4096, false }, false },
        { "WholeFramesStereo",      { 2, 16, 44100.0,  36864, 4096, false }, false },
        { "Stereo24WithSeekTable",  { 2, 24, 96000.0, 124000, 4096, true },  false },
        { "LongMonoWithSeekTable",  { 1, 16,  8000.0, 480000, 1152, true },  false },
        { "LargeBlocks",            { 2, 16, 44100.0,  88200, 16384, false }, false },
        { "SmallBlocks24",          { 2, 24, 48000.0,  30001,  192, false }, false },
        { "LengthUnknown",          { 2, 16, 44100.0,  50000, 4096, true },  true },
    };
}

class GenuineFlac : public ::testing::TestWithParam<GenuineFlacCase> {};

TEST_P (GenuineFlac, RendersInFull)
{
    const auto& c = GetParam();
    Scratch scratch;
    const auto input = scratch.file ("in.flac"), output = scratch.file ("out.flac");
    ASSERT_TRUE (writeFlac (input, c.kind));

    if (c.lengthUnknown)
        ASSERT_TRUE (claimLength (input, 0));

    sorvane::test::CommandOptions options;
    options.timeLimit = std::chrono::seconds (120);
    const auto run = runRenderer ({ "--plugin", bundle().getFullPathName(), input.getFullPathName(), output.getFullPathName() }, options);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    Decoded rendered;
    ASSERT_TRUE (readAudio (output, rendered));
    EXPECT_EQ (rendered.audio.getNumSamples(), c.kind.numSamples);
    EXPECT_EQ (rendered.audio.getNumChannels(), c.kind.channels);
    EXPECT_EQ (rendered.sampleRate, c.kind.sampleRate);
}

INSTANTIATE_TEST_SUITE_P (Kinds, GenuineFlac, ::testing::ValuesIn (genuineFlacCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
// Random bytes changed in a FLAC file's metadata blocks (STREAMINFO, the seek
// table, the Vorbis comment), file after file from a fixed seed: each is
// refused with one line, or rendered, and then no longer than the audio that
// is really there. None may hang the renderer or crash it.
TEST (DamagedFlacMetadata, IsRefusedOrRenderedNoLongerThanTheAudioInIt)
{
    Scratch scratch;
    const FlacKind source { 2, 16, 44100.0, 36864, 4096, true };
    const auto original = scratch.file ("original.flac");
    ASSERT_TRUE (writeFlac (original, source));

    const auto frames = flacFrames (original);
    ASSERT_FALSE (frames.empty());
    const auto metadataEnd = frames.front().offset;   // the metadata runs from byte 4 ("fLaC" before it) to here

    juce::MemoryBlock pristine;
    ASSERT_TRUE (original.loadFileAsData (pristine));

    std::mt19937 random (20240613);
    int refused = 0, rendered = 0;

    for (int file = 0; file < 40; ++file)
    {
        auto damaged = pristine;
        auto* bytes = static_cast<juce::uint8*> (damaged.getData());
        juce::String changes;

        // The first change lands in STREAMINFO's body (bytes 8 to 41), where
        // the length and the layout are; the others anywhere in the metadata.
        for (auto count = 1 + random() % 4; count > 0; --count)
        {
            const auto at = changes.isEmpty() ? 8 + random() % 34 : 4 + random() % (metadataEnd - 4);
            bytes[at] = (juce::uint8) (bytes[at] ^ (1 + random() % 255));
            changes << " byte " << (int) at << " to " << (int) bytes[at];
        }

        SCOPED_TRACE ("file " + juce::String (file) + ":" + changes);

        const auto input = scratch.file ("damaged.flac"), output = scratch.file ("out.flac");
        ASSERT_TRUE (input.replaceWithData (damaged.getData(), damaged.getSize()));
        output.deleteFile();

        sorvane::test::CommandOptions options;
        options.timeLimit = std::chrono::seconds (60);
        const auto run = runRenderer ({ "--plugin", bundle().getFullPathName(), input.getFullPathName(), output.getFullPathName() }, options);
        ASSERT_FALSE (run.timedOut) << "still rendering after a minute:\n" << run.out;

        if (run.exitCode == 0)
        {
            ++rendered;
            Decoded result;
            ASSERT_TRUE (readAudio (output, result));
            EXPECT_LE (result.audio.getNumSamples(), source.numSamples);
        }
        else
        {
            ++refused;
            EXPECT_TRUE (run.exitCode == 3 || run.exitCode == 5) << "exit code " << run.exitCode << ": " << run.err;
            EXPECT_EQ (juce::StringArray::fromLines (run.err.trimEnd()).size(), 1) << run.err;
            EXPECT_TRUE (run.err.startsWith ("sorvane-render: ")) << run.err;
            EXPECT_FALSE (output.exists());
        }
    }

    std::cout << "[          ] " << rendered << " rendered, " << refused << " refused\n";
}

// Every way a render can be refused: one line on stderr naming the problem,
// the exit code for its kind, and nothing left where the output would go.
#include "RenderTestSupport.h"

using namespace render_test;

namespace
{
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
        ASSERT_TRUE (scratch.file ("Fake.vst3/Contents/x86_64-linux").createDirectory());
        ASSERT_TRUE (scratch.file ("Fake.vst3/Contents/x86_64-linux/Fake.so").replaceWithText ("not a shared object"));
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
    }

    juce::String expand (const juce::String& arg) const
    {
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

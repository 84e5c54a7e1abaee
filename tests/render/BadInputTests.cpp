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
        const char* shellPrefix = "";
    };

    // $scratch: the test's folder
    // $in:    a good 2 s stereo 24-bit WAV    $out:   out.wav beside it
    // $three: a 3-channel WAV                 $junk:  text named .wav
    // $text:  text named .mp3                 $dir:   a folder named folder.wav
    // $fake:  a folder named Fake.vst3 with no plug-in in it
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
        { "DiskFillsUp",            { "$in", "$out" },                                          5, "cannot write", "ulimit -f 64;" },
        { "BundleMissing",          { "--plugin", "$scratch/None.vst3", "$in", "$out" },        4, "no plug-in bundle at" },
        { "BundleNotAPlugin",       { "--plugin", "$fake", "$in", "$out" },                     4, "not a loadable VST3 bundle" },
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

    const auto run = runRenderer (args, c.shellPrefix);

    EXPECT_EQ (run.exitCode, c.exitCode) << run.err;

    const auto lines = juce::StringArray::fromLines (run.err.trimEnd());
    EXPECT_EQ (lines.size(), 1) << run.err;
    EXPECT_TRUE (lines[0].startsWith ("sorvane-render: ")) << run.err;
    EXPECT_TRUE (run.err.contains (c.message)) << "expected '" << c.message << "' in: " << run.err;

    // No output, finished or not, and no temporary file left behind.
    EXPECT_EQ (scratch.names(), before);
    EXPECT_FALSE (scratch.file ("nowhere").exists());
}

INSTANTIATE_TEST_SUITE_P (Cases, BadInput, ::testing::ValuesIn (badInputCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

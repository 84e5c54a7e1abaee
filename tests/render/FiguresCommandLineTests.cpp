// sorvane-figures' command line, run as a subprocess: each misuse is answered
// with the usage text and code 2, a bundle that does not load with code 4,
// and a good command line measures what it names.
#include "RenderTestSupport.h"

#include <FactoryPresets.h>

using namespace render_test;

namespace
{
    juce::File figuresTool()   { return juce::File (SORVANE_FIGURES); }

    struct FiguresCase
    {
        const char* name;
        std::vector<const char*> args;      // $bundle: the built Sorvane.vst3; $scratch: the test's folder
        int exitCode;
        const char* errorStart;             // how stderr starts; "" for nothing on it
        std::vector<const char*> rows;      // the measurement table's rows, each by how it starts
    };

    constexpr const char* usage = "usage: sorvane-figures [--plugin BUNDLE] [--figures DIR] [--presets] [--try D/T/I/M/O ...]";

    const FiguresCase figuresCases[] {
        { "NothingToDo",            {},                                                             2, usage, {} },
        { "MeasuringWithoutPlugin", { "--presets" },                                                2, usage, {} },
        { "UnknownOption",          { "--plugin", "$bundle", "--presets", "--bogus" },              2, usage, {} },
        { "StrayArgument",          { "--plugin", "$bundle", "--presets", "extra" },                2, usage, {} },
        { "HelpIsNotAnOption",      { "--help" },                                                   2, usage, {} },
        { "ValueMissing",           { "--presets", "--plugin" },                                    2, usage, {} },
        { "FlagGivenAValue",        { "--plugin", "$bundle", "--presets=no" },                      2, usage, {} },
        { "TryWithFourValues",      { "--plugin", "$bundle", "--try", "60/80/0/50" },               2, usage, {} },
        { "TryNotANumber",          { "--plugin", "$bundle", "--try", "60/80/x/50/0" },             2, usage, {} },
        { "TryTakesOneSetting",     { "--plugin", "$bundle", "--try", "60/80/0/50/0", "70/80/0/50/0" }, 2, usage, {} },
        { "BundleMissing",          { "--plugin", "$scratch/None.vst3", "--presets" },             4, "sorvane-figures: cannot load ", {} },

        { "TryRepeatedOnOneClip",   { "--plugin", "$bundle", "--try", "60/80/0/50/0", "--try=90/100/0/100/-1", "--clips", "demo" },
          0, "", { "| 60/80/0/50/0 | demo | ", "| 90/100/0/100/-1 | demo | " } },
        { "LastPluginCounts",       { "--plugin", "$scratch/None.vst3", "--plugin", "$bundle", "--try", "40/20/0/35/-1", "--clips", "bass,demo" },
          0, "", { "| 40/20/0/35/-1 | bass | ", "| 40/20/0/35/-1 | demo | " } },
    };

    // The rows of the table --try prints, without its header and rule.
    juce::StringArray tableRows (const juce::String& out)
    {
        juce::StringArray rows;

        for (const auto& line : juce::StringArray::fromLines (out))
            if (line.startsWith ("| ") && ! line.startsWith ("| Settings "))
                rows.add (line);

        return rows;
    }
}

class FiguresCommandLine : public ::testing::TestWithParam<FiguresCase> {};

TEST_P (FiguresCommandLine, AnswersWithItsExitCode)
{
    const auto& c = GetParam();
    Scratch scratch;
    juce::StringArray args;

    for (const auto* arg : c.args)
        args.add (juce::String (arg).replace ("$bundle", bundle().getFullPathName()).replace ("$scratch", scratch.dir.getFullPathName()));

    const auto run = runProgram (figuresTool(), args);

    EXPECT_EQ (run.exitCode, c.exitCode) << run.err;
    EXPECT_TRUE (juce::String (c.errorStart).isEmpty() ? run.err.isEmpty() : run.err.startsWith (c.errorStart)) << run.err;

    const auto rows = tableRows (run.out);
    ASSERT_EQ ((size_t) rows.size(), c.rows.size()) << run.out;

    for (size_t i = 0; i < c.rows.size(); ++i)
        EXPECT_TRUE (rows[(int) i].startsWith (c.rows[i])) << rows[(int) i];

    if (c.exitCode == 2)
        EXPECT_EQ (run.out, "") << "a usage error prints nothing on stdout";
}

INSTANTIATE_TEST_SUITE_P (Cases, FiguresCommandLine, ::testing::ValuesIn (figuresCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Needs no plug-in: every clip written as a WAV file, one line each naming it,
// among them the one the preset table gives each factory preset.
TEST (FiguresCommandLine, WritesTheMaterialWithoutAPlugin)
{
    Scratch scratch;
    const auto folder = scratch.file ("clips");
    const auto run = runProgram (figuresTool(), { "--write-material", folder.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.err, "");

    const auto lines = juce::StringArray::fromLines (run.out.trimEnd());
    EXPECT_EQ (lines.size(), folder.getNumberOfChildFiles (juce::File::findFiles, "*.wav")) << run.out;
    EXPECT_TRUE (folder.getChildFile ("demo.wav").existsAsFile());

    for (const auto& preset : sorvane::factoryPresets)
        EXPECT_TRUE (folder.getChildFile (juce::String (preset.material) + ".wav").existsAsFile()) << preset.name << ": " << preset.material;

    for (const auto& line : lines)
    {
        Decoded clip;
        EXPECT_TRUE (readAudio (juce::File (line.upToFirstOccurrenceOf ("  ", false, false)), clip)) << line;
        EXPECT_EQ (clip.audio.getNumChannels(), 2) << line;
    }
}

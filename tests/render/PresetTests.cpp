// The factory presets: the table in presets/ as the renderer applies and lists
// it, and the configure-time check that keeps a malformed table out.
#include "RenderTestSupport.h"

#include <regex>
#include <utility>

using namespace render_test;

namespace
{
    // One preset as the tests read it from the table: the first field is the name and the eighth
    // is the purpose. Fields two to six hold the values. The seventh field, material, is not kept
    // because nothing here checks it.
    struct PresetRow
    {
        juce::String name, purpose;
        // Index i of values lines up with settingNames[i] and pluginDefaults[i], and it comes from
        // field i + 1 of the row.
        std::array<float, 5> values {};   // drive, tone, input, mix, output
    };

    // These are the labels the renderer prints in its "Settings" report line. reportedSettings
    // builds a pattern from each one, and failures are tagged with them.
    const char* const settingNames[] { "Drive", "Tone", "Input", "Mix", "Output" };
    // PresetOrder refuses a preset equal to these values, because applying it could not be told
    // apart from applying no preset at all.
    constexpr std::array<float, 5> pluginDefaults { 60.0f, 80.0f, 0.0f, 50.0f, 0.0f };

    // presets/factory-presets.tsv read here on its own: comments and blank
    // lines skipped, the header line, then one preset a line.
    std::vector<PresetRow> presetTable()
    {
        std::vector<PresetRow> rows;
        // This stays false until the first line that is not a comment or blank. That line is taken
        // as the column header and skipped.
        auto headerSeen = false;

        // The path comes from the SORVANE_PRESET_TABLE macro. An unreadable file loads as an empty
        // string, so no rows come back and every caller's row-count check fails.
        for (const auto& line : juce::StringArray::fromLines (juce::File (SORVANE_PRESET_TABLE).loadFileAsString()))
        {
            // Trimming before both tests also skips whitespace-only lines and comments that are
            // indented.
            if (line.trim().isEmpty() || line.trim().startsWith ("#"))
                continue;

            // std::exchange sets headerSeen to true and returns its old value. The first surviving
            // line sees false and is dropped as the header, and every later line falls through to
            // be parsed.
            if (! std::exchange (headerSeen, true))
                continue;

            // Splitting on tabs only, with no quote characters, keeps the spaces inside a name or
            // purpose within one field.
            const auto fields = juce::StringArray::fromTokens (line, "\t", "");

            // A row needs eight columns: name, the five values, material and purpose. A bad row is
            // a non-fatal failure and is left out, so the remaining rows are still checked.
            if (fields.size() != 8)
            {
                ADD_FAILURE() << "malformed row: " << line;
                continue;
            }

            PresetRow row { fields[0].trim(), fields[7].trim() };

            // Drive is read from field 1 and output from field 5.
            for (size_t i = 0; i < row.values.size(); ++i)
                row.values[i] = fields[(int) i + 1].getFloatValue();

            rows.push_back (row);
        }

        return rows;
    }

    // The "Settings" line of a single render's report, as the hosted
    // plug-in shows its values: "Drive 35.00 %  Tone 70.00 %  ...".
    bool reportedSettings (const juce::String& report, std::array<float, 5>& values)
    {
        // Only the first line that begins with "Settings " is read. If no such line exists, the
        // function returns false and values is left untouched.
        for (const auto& line : juce::StringArray::fromLines (report))
        {
            if (! line.startsWith ("Settings "))
                continue;

            for (size_t i = 0; i < values.size(); ++i)
            {
                // The pattern is the name, a space, the number and then a space. For example,
                // "Drive 35.00 %" yields 35.0 from "Drive 35.00 ".
                const std::regex pattern (std::string (settingNames[i]) + " (-?[0-9.]+) ");
                std::smatch match;
                // The appended space lets a value at the very end of the line still meet the
                // trailing space the pattern needs.
                const auto text = line.toStdString() + " ";

                // If any one of the five names is missing, the whole line counts as unreadable,
                // even when earlier values were already filled in.
                if (! std::regex_search (text, match, pattern))
                    return false;

                values[i] = std::stof (match[1].str());
            }

            return true;
        }

        return false;
    }
}

TEST (FactoryPresets, ListShowsEveryRowOfTheTable)
{
    const auto table = presetTable();
    // At least two rows are required so that the first and last presets, which PresetOrder uses,
    // are different rows.
    ASSERT_GE (table.size(), 2u) << "the table should hold presets";

    const auto run = runRenderer ({ "--list-presets" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.err, "");

    // trimEnd drops the final newline, so no empty last line adds to the count.
    const auto lines = juce::StringArray::fromLines (run.out.trimEnd());
    ASSERT_EQ ((size_t) lines.size(), table.size() + 1) << "a header and one line per preset:\n" << run.out;

    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& preset = table[i];
        // The offset of one skips the list's header line, so list line i + 1 must show table row
        // i, in table order.
        const auto& line = lines[(int) i + 1];
        SCOPED_TRACE (line);

        // The two spaces after the name stop a name from matching a longer name that it is a
        // prefix of.
        ASSERT_TRUE (line.startsWith (preset.name + "  "));
        // After the name, runs of spaces leave empty tokens, and these are removed. The first five
        // remaining tokens must be the values, with more text after them.
        auto rest = juce::StringArray::fromTokens (line.substring (preset.name.length()).trim(), " ", "");
        rest.removeEmptyStrings();
        ASSERT_GT (rest.size(), 5);

        // The comparison is exact, so the list must print each value in a form that parses back to
        // the table's own number, for example -0.5.
        for (size_t v = 0; v < preset.values.size(); ++v)
            EXPECT_EQ (rest[(int) v].getFloatValue(), preset.values[v]) << settingNames[v];

        EXPECT_TRUE (line.endsWith ("  " + preset.purpose));
    }
}

namespace
{
    // One renderer command line, together with the preset whose values the render must report.
    struct PresetOrderCase
    {
        const char* name;
        std::vector<const char*> args;   // "$first" and "$last" stand for the table's first and last preset names
        const char* expected;            // "first" or "last": whose values apply
        int mixOverride;                 // -1: none; else the Mix the render must have
    };

    // A value given after a preset overrides the preset's; one given before
    // it is overridden; the last preset given wins.
    const PresetOrderCase presetOrderCases[] {
        { "PresetAlone",                 { "--preset", "$first" },                        "first", -1 },
        { "LaterOptionOverridesOneValue", { "--preset", "$first", "--mix", "7" },          "first",  7 },
        { "EarlierOptionIsOverridden",   { "--mix", "7", "--preset", "$first" },          "first", -1 },
        { "LaterPresetReplacesEarlier",  { "--preset", "$first", "--preset=$last" },      "last",  -1 },
        { "NameIgnoresCaseAndDashes",    { "--preset", "$first-loose" },                  "first", -1 },
    };
}

// A parameterised fixture over presetOrderCases, with no setup of its own.
class PresetOrder : public ::testing::TestWithParam<PresetOrderCase> {};

TEST_P (PresetOrder, DecidesTheSettingsThePluginGets)
{
    const auto& c = GetParam();
    const auto table = presetTable();
    ASSERT_GE (table.size(), 2u);
    const auto& first = table.front();
    const auto& last = table.back();
    // This turns the first name into upper case with dashes for spaces, so "Soft Top" becomes
    // "SOFT-TOP". It shows that the name lookup ignores case and treats dashes and spaces alike.
    const auto loose = first.name.toUpperCase().replaceCharacter (' ', '-');

    // The values are copied, so a Mix override can be written in without touching the table.
    auto expected = (juce::String (c.expected) == "first" ? first : last).values;
    ASSERT_NE (expected, pluginDefaults) << "a preset equal to the defaults would show nothing";
    // If these were equal, LaterPresetReplacesEarlier would pass whichever preset the renderer
    // applied.
    ASSERT_NE (first.values, last.values);

    // Index 3 is Mix. For example, a first preset with Mix 30 given "--mix 7" after it must report
    // Mix 7 and keep its other four values. EarlierOptionIsOverridden has no override, so the
    // preset's Mix must win there.
    if (c.mixOverride >= 0)
    {
        ASSERT_NE (expected[3], (float) c.mixOverride) << "the override must differ from the preset's own value";
        expected[3] = (float) c.mixOverride;
    }

    Scratch scratch;
    juce::WavAudioFormat wav;
    ASSERT_TRUE (writeAudio (scratch.file ("in.wav"), wav, testSignal (2, 44100.0, 0.2), 44100.0, 16));

    juce::StringArray args { "--plugin", bundle().getFullPathName() };

    for (const auto* arg : c.args)
        args.add (juce::String (arg).replace ("$first-loose", loose).replace ("$first", first.name).replace ("$last", last.name));

    args.addArray ({ scratch.file ("in.wav").getFullPathName(), scratch.file ("out.wav").getFullPathName() });

    const auto run = runRenderer (args);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    std::array<float, 5> applied {};
    ASSERT_TRUE (reportedSettings (run.out, applied)) << run.out;

    // A tolerance of 0.005 allows for the report's two decimals, as in "35.00".
    for (size_t i = 0; i < applied.size(); ++i)
        EXPECT_NEAR (applied[i], expected[i], 0.005f) << settingNames[i];
}

INSTANTIATE_TEST_SUITE_P (Cases, PresetOrder, ::testing::ValuesIn (presetOrderCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (FactoryPresets, UnknownNameIsAUsageErrorListingEveryName)
{
    Scratch scratch;
    juce::WavAudioFormat wav;
    ASSERT_TRUE (writeAudio (scratch.file ("in.wav"), wav, testSignal (1, 44100.0, 0.1), 44100.0, 16));

    // Both files are given, so the run gets past argument parsing and fails on the name alone.
    const auto run = runRenderer ({ "--preset", "Brightest Ever", scratch.file ("in.wav").getFullPathName(),
                                    scratch.file ("out.wav").getFullPathName() });
    EXPECT_EQ (run.exitCode, 2);
    // A single line means every preset name has to be listed on the one error line.
    EXPECT_EQ (juce::StringArray::fromLines (run.err.trimEnd()).size(), 1) << run.err;
    EXPECT_TRUE (run.err.startsWith ("sorvane-render: unknown preset 'Brightest Ever'")) << run.err;

    for (const auto& preset : presetTable())
        EXPECT_TRUE (run.err.contains (preset.name)) << preset.name << " not listed in: " << run.err;

    // The name is rejected before any output file is created.
    EXPECT_FALSE (scratch.file ("out.wav").exists());
}

//==============================================================================
namespace
{
    // A small valid table; each case changes it and says what the configure
    // step must stop with, or nothing.
    const char* const validTable =
        "# two presets\n"
        "\n"
        "name\tdrive\ttone\tinput\tmix\toutput\tmaterial\tpurpose\n"
        "Soft Top\t40\t60\t0\t30\t-0.5\tmix\tA little air\n"
        "Hard Edge\t100\t100\t24\t100\t-24\tdull-mix\tAll the way\n";

    // One edit of validTable and the message the configure script must fail with.
    struct TableCase
    {
        const char* name;
        const char* find;       // text of validTable to replace
        const char* replace;
        const char* error;      // "" for a table that must pass
    };

    const TableCase tableCases[] {
        { "ValidTablePasses",        "", "", "" },
        { "FieldMissing",            "\t30\t-0.5",   "\t-0.5",      "table.tsv:4: 7 tab-separated fields, expected 8" },
        { "FieldExtra",              "\tAll the way", "\tAll\tthe way", "table.tsv:5: 9 tab-separated fields, expected 8" },
        { "FieldEmpty",              "\t60\t",       "\t\t",        "table.tsv:4: the tone field is empty" },
        { "DriveAboveRange",         "\t40\t60",     "\t100.5\t60", "table.tsv:4: drive must be between 0 and 100 (got 100.5)" },
        { "MixBelowRange",           "\t30\t-0.5",   "\t-1\t-0.5",  "table.tsv:4: mix must be between 0 and 100 (got -1)" },
        { "InputBelowRange",         "\t24\t100",    "\t-24.01\t100", "table.tsv:5: input must be between -24 and 24 (got -24.01)" },
        { "OutputAboveRange",        "\t-24\t",      "\t25\t",      "table.tsv:5: output must be between -24 and 24 (got 25)" },
        { "NotANumber",              "\t40\t",       "\tforty\t",   "table.tsv:4: drive must be a number with at most two decimals (got 'forty')" },
        { "FinerThanHundredths",     "\t60\t",       "\t60.125\t",  "table.tsv:4: tone must be a number with at most two decimals (got '60.125')" },
        { "NameTakenTwiceLoosely",   "Hard Edge",    "soft-top",    "table.tsv:5: the name 'soft-top' is already taken on line 4" },
        { "MaterialNotAKey",         "-0.5\tmix",   "-0.5\tThe Mix", "table.tsv:4: material must be a clip's key, lower-case letters and '-' (got 'The Mix')" },
        { "HeaderMissing",           "name\tdrive\ttone\tinput\tmix\toutput\tmaterial\tpurpose\n", "", "table.tsv:3: the first line that is not a comment must be the column header" },
        { "ListSeparatorInText",     "A little air", "air; light",  "table.tsv:4: the character ; is not allowed" },
        { "QuoteInText",             "All the way",  "All \"the\" way", "table.tsv:5: the character \" is not allowed" },
    };
}

class PresetTableCheck : public ::testing::TestWithParam<TableCase> {};

TEST_P (PresetTableCheck, StopsTheConfigureAtTheFaultyLine)
{
    const auto& c = GetParam();
    Scratch scratch;
    // Both files live in the scratch folder, so an expected message is checked with that folder's
    // path in front.
    const auto table = scratch.file ("table.tsv");
    const auto header = scratch.file ("FactoryPresets.h");

    auto text = juce::String (validTable);

    if (juce::String (c.find).isNotEmpty())
    {
        // A case whose find text no longer occurs fails here, rather than quietly checking the
        // unedited valid table.
        ASSERT_TRUE (text.contains (c.find)) << c.find;
        text = text.replace (c.find, c.replace);
    }

    ASSERT_TRUE (table.replaceWithText (text));

    // CMake runs the preset script in script mode with -P. The -D definitions come before -P so
    // that the script sees the table and header paths.
    const auto run = runProgram (juce::File (SORVANE_CMAKE), { "-DSORVANE_PRESET_TABLE=" + table.getFullPathName(),
                                                               "-DSORVANE_PRESET_HEADER=" + header.getFullPathName(),
                                                               "-P", SORVANE_PRESET_SCRIPT });

    // CMake wraps long messages; read them as one line.
    const auto message = run.err.replace ("\n", " ").replace ("  ", " ").replace ("  ", " ");

    // A passing table must produce a header with one initializer per row, in the form name,
    // purpose, material and then the five values as float literals. For example, -0.5 becomes
    // -0.5f.
    if (juce::String (c.error).isEmpty())
    {
        EXPECT_EQ (run.exitCode, 0) << run.err;
        const auto made = header.loadFileAsString();
        EXPECT_TRUE (made.contains ("{ \"Soft Top\", \"A little air\", \"mix\", { 40.0f, 60.0f, 0.0f, 30.0f, -0.5f } },")) << made;
        EXPECT_TRUE (made.contains ("{ \"Hard Edge\", \"All the way\", \"dull-mix\", { 100.0f, 100.0f, 24.0f, 100.0f, -24.0f } },")) << made;
    }
    else
    {
        EXPECT_NE (run.exitCode, 0);
        // The message, with its wrapped lines joined, must give the table's full path, then the
        // line number and the text.
        EXPECT_TRUE (message.contains (scratch.dir.getFullPathName() + "/" + c.error)) << "expected '" << c.error << "' in:\n" << run.err;
        EXPECT_FALSE (header.exists()) << "no header from a faulty table";
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, PresetTableCheck, ::testing::ValuesIn (tableCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

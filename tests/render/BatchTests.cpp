// Batch rendering (--output-dir): many files of mixed formats, rates and
// channel counts in one run, held to single renders of the same files.
#include "RenderTestSupport.h"

#include <map>
#include <regex>

using namespace render_test;

namespace
{
    // One input file that SetUp writes into the "in" folder; the tests later read back its
    // expected rate, depth and channel count from the same entry.
    struct BatchFile
    {
        const char* name;
        const char* format;     // "wav", "aiff" or "flac"
        int channels;
        // Used both to generate the test signal and as the rate the output must keep.
        double sampleRate;
        int bits;
        // Length of the generated signal, so with each rate it sets the sample count that the
        // output must match.
        double seconds;
    };

    // Lengths differ so that the jobs finish out of order.
    const BatchFile batchFiles[] {
        { "voice.wav",   "wav",  1, 44100.0, 16, 0.6 },
        { "guitar.wav",  "wav",  2, 96000.0, 24, 0.4 },
        { "keys.aiff",   "aiff", 2, 48000.0, 16, 0.7 },
        { "drums.flac",  "flac", 2, 44100.0, 24, 0.5 },
        { "bass.flac",   "flac", 1, 96000.0, 16, 0.3 },
        { "pad.aiff",    "aiff", 1, 44100.0, 24, 0.45 },
    };

    // Not audio at all, in the middle of the list.
    constexpr const char* brokenName = "broken.wav";

    // Passed first on both the batch and the single command lines, so both use the same plug-in
    // settings and their outputs can be compared byte for byte.
    const juce::StringArray settings { "--drive", "80", "--tone", "65", "--mix", "75", "--input", "2", "--block", "300" };

    // Any name other than "aiff" or "flac" falls back to WAV.
    std::unique_ptr<juce::AudioFormat> formatNamed (const juce::String& name)
    {
        if (name == "aiff")  return std::make_unique<juce::AiffAudioFormat>();
        if (name == "flac")  return std::make_unique<juce::FlacAudioFormat>();
        return std::make_unique<juce::WavAudioFormat>();
    }

    // One parsed line of the batch's closing table.
    struct TableRow
    {
        juce::StringArray levels;   // peak in, RMS in, peak out, RMS out as printed
        juce::String result;
    };

    // The closing table's rows, by file name.
    std::map<juce::String, TableRow> tableRows (const juce::String& report)
    {
        std::map<juce::String, TableRow> rows;
        // Needs a file name, four whitespace-separated level fields, exactly two spaces, then "OK"
        // or an error message. For example, "drums.flac -6.02 -9.10 -5.40 -8.30  OK" gives key
        // "drums.flac", four levels and result "OK". Header and summary lines do not match and are
        // skipped.
        const std::regex pattern ("^(\\S+) +(\\S+) +(\\S+) +(\\S+) +(\\S+)  (OK|error: .*)$");
        std::smatch match;

        for (const auto& text : juce::StringArray::fromLines (report))
        {
            const auto line = text.toStdString();

            if (std::regex_match (line, match, pattern))
                rows[juce::String (match[1].str())] = { { match[2].str(), match[3].str(), match[4].str(), match[5].str() },
                                                        juce::String (match[6].str()) };
        }

        return rows;
    }

    // The levels a single render reports, as printed: "-8.10" etc.
    juce::StringArray singleReportLevels (const juce::String& report)
    {
        juce::StringArray levels;
        // Matches lines such as "Output -5.40 dBFS -8.30 dBFS". Levels are appended in the
        // report's line order, so an Input line before an Output line gives the same peak-in,
        // RMS-in, peak-out, RMS-out order as TableRow.
        const std::regex pattern ("^(Input|Output) +(\\S+) dBFS +(\\S+) dBFS$");
        std::smatch match;

        for (const auto& text : juce::StringArray::fromLines (report))
        {
            const auto line = text.toStdString();

            if (std::regex_match (line, match, pattern))
                levels.addArray ({ juce::String (match[2].str()), juce::String (match[3].str()) });
        }

        return levels;
    }

    // False if either file cannot be loaded, so a missing batch output fails the comparison.
    bool sameBytes (const juce::File& a, const juce::File& b)
    {
        juce::MemoryBlock first, second;
        return a.loadFileAsData (first) && b.loadFileAsData (second) && first == second;
    }
}

class BatchRender : public ::testing::Test
{
protected:
    // A fatal assertion here stops the setup, and gtest then skips the test body.
    void SetUp() override
    {
        ASSERT_TRUE (scratch.file ("in").createDirectory());
        int index = 0;

        for (const auto& f : batchFiles)
        {
            auto format = formatNamed (f.format);
            ASSERT_TRUE (writeAudio (scratch.file ("in").getChildFile (f.name), *format, testSignal (f.channels, f.sampleRate, f.seconds),
                                     f.sampleRate, f.bits)) << f.name;

            inputs.add (scratch.file ("in").getChildFile (f.name).getFullPathName());

            // Inserts the broken file right after the third good one, so the input order is voice,
            // guitar, keys, broken, drums, bass, pad: seven inputs, with the failure in the
            // middle.
            if (++index == 3)
            {
                ASSERT_TRUE (scratch.file ("in").getChildFile (brokenName).replaceWithText ("RIFF? no, words"));
                inputs.add (scratch.file ("in").getChildFile (brokenName).getFullPathName());
            }
        }
    }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only return from void
    // functions.
    render_test::Run renderBatch (const juce::String& folder, int jobs)
    {
        const auto dir = scratch.file (folder);
        EXPECT_TRUE (dir.createDirectory());

        auto args = settings;
        args.addArray ({ "--plugin", bundle().getFullPathName(), "--jobs", juce::String (jobs), "--output-dir", dir.getFullPathName() });
        // Inputs go last, after the options, in SetUp's order including the broken file.
        args.addArray (inputs);
        return runRenderer (args);
    }

    juce::StringArray outputNames (const juce::String& folder) const
    {
        juce::StringArray names;

        // Not recursive, but it lists directories as well as files, so any stray subfolder would
        // also show up as a name.
        for (const auto& entry : juce::RangedDirectoryIterator (scratch.file (folder), false, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());

        // Sorting removes the dependence on listing order. Callers sort their expected lists the
        // same way (case-sensitive) before comparing.
        names.sort (false);
        return names;
    }

    Scratch scratch;
    juce::StringArray inputs;
};

TEST_F (BatchRender, WritesWhatSingleRendersWriteAndReportsTheBrokenFile)
{
    const auto batch = renderBatch ("batch", 2);
    EXPECT_EQ (batch.exitCode, 6) << "one file failed, the others rendered:\n" << batch.err;

    // stderr, not a terminal here: the broken file and the summary, no progress bar.
    const auto errors = juce::StringArray::fromLines (batch.err.trimEnd());
    // After trimming the trailing newline, stderr must hold exactly two lines. Any progress-bar
    // output would add to this count.
    ASSERT_EQ (errors.size(), 2) << batch.err;
    EXPECT_TRUE (errors[0].startsWith ("sorvane-render: cannot read ")) << errors[0];
    EXPECT_TRUE (errors[0].contains (juce::String (brokenName) + ": not a valid WAV file")) << errors[0];
    EXPECT_EQ (errors[1], "sorvane-render: 1 of 7 files could not be rendered (see the table)");

    // Only finished files, each under its input's name, nothing for the broken one.
    juce::StringArray expectedNames;

    for (const auto& f : batchFiles)
        expectedNames.add (f.name);

    expectedNames.sort (false);
    // Six names for six good inputs. An output for the broken file, or a leftover temporary file,
    // would break the equality.
    EXPECT_EQ (outputNames ("batch"), expectedNames);

    const auto rows = tableRows (batch.out);
    // Six good files plus the broken one gives seven rows.
    ASSERT_EQ (rows.size(), std::size (batchFiles) + 1) << batch.out;
    // A failed file gets a row with a "-" in place of each level.
    EXPECT_EQ (rows.at (brokenName).levels, juce::StringArray ({ "-", "-", "-", "-" }));
    EXPECT_TRUE (rows.at (brokenName).result.startsWith ("error: cannot read ")) << rows.at (brokenName).result;
    EXPECT_TRUE (rows.at (brokenName).result.contains ("not a valid WAV file")) << rows.at (brokenName).result;
    EXPECT_TRUE (batch.out.contains ("Rendered 6 of 7 files")) << batch.out;

    ASSERT_TRUE (scratch.file ("single").createDirectory());

    for (const auto& f : batchFiles)
    {
        SCOPED_TRACE (f.name);
        const auto input = scratch.file ("in").getChildFile (f.name);
        const auto fromBatch = scratch.file ("batch").getChildFile (f.name);
        const auto alone = scratch.file ("single").getChildFile (f.name);

        // Same settings as the batch, but with an explicit output path and no --jobs or
        // --output-dir.
        auto args = settings;
        args.addArray ({ "--plugin", bundle().getFullPathName(), input.getFullPathName(), alone.getFullPathName() });
        const auto single = runRenderer (args);
        ASSERT_EQ (single.exitCode, 0) << single.err;

        // Compared first, so a mismatch is reported before the decoded checks run.
        EXPECT_TRUE (sameBytes (fromBatch, alone)) << "the batch must write the same file as a render of it alone";

        // Kept its format, rate, depth and channels, and was changed by the plug-in.
        Decoded in, out;
        ASSERT_TRUE (readAudio (input, in));
        ASSERT_TRUE (readAudio (fromBatch, out));
        EXPECT_EQ (out.formatName, in.formatName);
        EXPECT_EQ (out.sampleRate, f.sampleRate);
        EXPECT_EQ (out.bits, f.bits);
        ASSERT_EQ (out.audio.getNumChannels(), f.channels);
        // Sample counts must match the input exactly, so the render neither pads nor trims.
        ASSERT_EQ (out.audio.getNumSamples(), in.audio.getNumSamples());
        // The RMS level in decibels must move by more than 0.1, which shows the plug-in actually
        // changed the audio rather than copying it.
        EXPECT_GT (std::abs (decibels (meanSquare (out.audio)) - decibels (meanSquare (in.audio))), 0.1f);

        // Its row: OK, with the levels the single render reports.
        ASSERT_EQ (rows.count (f.name), 1u) << batch.out;
        EXPECT_EQ (rows.at (f.name).result, "OK");
        // The batch table must print exactly the strings the single render printed, not just
        // values close to them.
        EXPECT_EQ (rows.at (f.name).levels, singleReportLevels (single.out)) << batch.out << single.out;
    }
}

TEST_F (BatchRender, OneJobAndTwoJobsWriteTheSameFiles)
{
    // Each run writes into its own folder, so the two outputs sit side by side for comparison.
    const auto one = renderBatch ("one", 1);
    const auto two = renderBatch ("two", 2);
    EXPECT_EQ (one.exitCode, 6) << one.err;
    EXPECT_EQ (two.exitCode, 6) << two.err;
    // The job count is spelled out with singular and plural forms: "1 job" and "2 jobs".
    EXPECT_TRUE (one.out.contains ("with 1 job\n")) << one.out;
    EXPECT_TRUE (two.out.contains ("with 2 jobs\n")) << two.out;

    // Guards the next comparison, which would also pass if both folders were empty.
    ASSERT_EQ (outputNames ("one").size(), (int) std::size (batchFiles));
    EXPECT_EQ (outputNames ("one"), outputNames ("two"));

    for (const auto& f : batchFiles)
        EXPECT_TRUE (sameBytes (scratch.file ("one").getChildFile (f.name), scratch.file ("two").getChildFile (f.name))) << f.name;

    // Only row counts are compared here. The levels are checked against single renders in the
    // other test.
    EXPECT_EQ (tableRows (one.out).size(), tableRows (two.out).size());
}

TEST (Batch, DrawsOneProgressBarOnlyForATerminal)
{
    Scratch scratch;
    juce::WavAudioFormat wav;
    ASSERT_TRUE (scratch.file ("out").createDirectory());

    juce::StringArray args { "--jobs", "2", "--plugin", bundle().getFullPathName(), "--output-dir", scratch.file ("out").getFullPathName() };

    // Inputs are written at the scratch root, apart from the "out" folder, so outputs cannot
    // overwrite them.
    for (const auto* name : { "a.wav", "b.wav", "c.wav" })
    {
        ASSERT_TRUE (writeAudio (scratch.file (name), wav, testSignal (2, 44100.0, 0.5), 44100.0, 16));
        args.add (scratch.file (name).getFullPathName());
    }

    // The run goes through a terminal, unlike the tests above, so the progress bar should appear
    // here.
    const auto run = runInTerminal (renderer(), args);
    // All three inputs are valid, so this run expects exit code 0, not the 6 seen with the broken
    // file.
    ASSERT_EQ (run.exitCode, 0) << run.out;
    const auto& seen = run.out;
    EXPECT_TRUE (seen.contains ("Rendering [")) << seen;
    // The final bar state must show 100% with all three files counted.
    EXPECT_TRUE (seen.contains ("100%  3 of 3 files")) << seen;
}

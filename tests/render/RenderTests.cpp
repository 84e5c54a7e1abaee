// sorvane-render run as a subprocess and checked against the same bundle run
// in this process.
#include "RenderTestSupport.h"

#include <regex>

using namespace render_test;

namespace
{
    // These are the containers a case can write its input file in.
    enum class Format { wav, aiff, flac };

    // One render: the input's container, channels, rate and bits, plus the renderer's block size.
    // It also records whether --float is given, and the settings used by both the renderer and the
    // in-process reference.
    struct RenderCase
    {
        const char* name;
        Format format;
        int channels;
        double sampleRate;
        int bits;
        int block;
        bool writeFloat;
        std::vector<Setting> settings;
    };

    // Any value not handled by the switch falls through to WAV, so a format is always returned.
    std::unique_ptr<juce::AudioFormat> makeFormat (Format format)
    {
        switch (format)
        {
            case Format::aiff:  return std::make_unique<juce::AiffAudioFormat>();
            case Format::flac:  return std::make_unique<juce::FlacAudioFormat>();
            case Format::wav:   break;
        }

        return std::make_unique<juce::WavAudioFormat>();
    }

    const Setting drive75 { "drive", 75.0f }, drive30 { "drive", 30.0f }, drive100 { "drive", 100.0f }, tone40 { "tone", 40.0f },
                  tone90 { "tone", 90.0f }, mix80 { "mix", 80.0f }, mix100 { "mix", 100.0f }, inputMinus3 { "input", -3.0f },
                  outputMinus2 { "output", -2.5f }, inputPlus6 { "input", 6.0f };

    // The cases vary container, rate, depth and block size. Block 333 does not divide the length:
    // at 96 kHz, 0.75 s is 72000 samples, which is 216 full blocks plus a short one of 72. The
    // AIFF case passes no settings, so the plug-in's defaults apply.
    const RenderCase renderCases[] {
        { "Wav16Mono44k",          Format::wav,  1, 44100.0, 16,  512, false, { drive75, tone40 } },
        { "Wav24Stereo96k",        Format::wav,  2, 96000.0, 24,  256, false, { mix80, inputMinus3, outputMinus2 } },
        { "Flac24Stereo44k",       Format::flac, 2, 44100.0, 24,  512, false, { drive30, tone90 } },
        { "Aiff16Stereo48k",       Format::aiff, 2, 48000.0, 16, 1024, false, {} },
        { "FloatFromWav16Mono96k", Format::wav,  1, 96000.0, 16,  333, true,  { drive100, mix100, inputPlus6 } },
        { "FloatFromWav24Stereo",  Format::wav,  2, 44100.0, 24,   64, true,  { tone40, mix80 } },
    };

    juce::StringArray argumentsFor (const std::vector<Setting>& settings)
    {
        juce::StringArray args;

        // Each setting becomes a single argument of the "--id=value" form.
        for (const auto& setting : settings)
            args.add ("--" + juce::String (setting.id) + "=" + juce::String (setting.value));

        return args;
    }

    // The "Input"/"Output" row of the levels table: peak and RMS in dBFS.
    bool reportedLevels (const juce::String& report, const std::string& row, float& peak, float& rms)
    {
        // regex_match must cover the whole line. The pattern is the row name, spaces, then peak
        // and RMS, each a number or -inf followed by " dBFS".
        const std::regex pattern (row + " +(-?[0-9.]+|-inf) dBFS +(-?[0-9.]+|-inf) dBFS");
        std::smatch match;

        for (const auto& text : juce::StringArray::fromLines (report))
        {
            const auto line = text.toStdString();

            if (std::regex_match (line, match, pattern))
            {
                peak = std::stof (match[1].str());
                rms = std::stof (match[2].str());
                return true;
            }
        }

        return false;
    }

    void expectLevelsReported (const juce::String& report, const std::string& row, const juce::AudioBuffer<float>& audio)
    {
        // -1000 is the floor given for silence. The RMS comes from the mean square over all
        // channels.
        const auto expectedPeak = juce::Decibels::gainToDecibels (audio.getMagnitude (0, audio.getNumSamples()), -1000.0f);
        const auto expectedRms = decibels (meanSquare (audio));

        float peak = 0.0f, rms = 0.0f;
        ASSERT_TRUE (reportedLevels (report, row, peak, rms)) << row << " levels missing from:\n" << report;
        // A tolerance of 0.006 leaves room for rounding to the report's two decimals.
        EXPECT_NEAR (peak, expectedPeak, 0.006f) << row;
        EXPECT_NEAR (rms, expectedRms, 0.006f) << row;
    }
}

class RenderedFile : public ::testing::TestWithParam<RenderCase> {};

TEST_P (RenderedFile, MatchesTheBundleRunInProcess)
{
    const auto& c = GetParam();
    Scratch scratch;
    auto format = makeFormat (c.format);
    // JUCE's extensions carry the dot, so "in" plus the extension gives a name such as "in.wav".
    const auto extension = format->getFileExtensions()[0];
    const auto inputFile = scratch.file ("in" + extension);
    // When writeFloat is set, the output is named .wav whatever the input's container.
    const auto outputFile = scratch.file (c.writeFloat ? juce::String ("out.wav") : "out" + extension);

    ASSERT_TRUE (writeAudio (inputFile, *format, testSignal (c.channels, c.sampleRate, 0.75), c.sampleRate, c.bits));

    // The reference works from the file as decoded, as the renderer does.
    Decoded input;
    // The reference is built from the decoded file, so the input's quantisation is the same on
    // both sides of the comparison.
    ASSERT_TRUE (readAudio (inputFile, input));
    const auto expected = processInProcess (input.audio, c.sampleRate, c.block, c.settings);
    ASSERT_EQ (expected.getNumSamples(), input.audio.getNumSamples());

    // Settings come first, then the plug-in, the block size, the optional --float, and last the
    // input and output paths.
    auto args = argumentsFor (c.settings);
    args.addArray ({ "--plugin", bundle().getFullPathName(), "--block", juce::String (c.block) });

    if (c.writeFloat)
        args.add ("--float");

    args.addArray ({ inputFile.getFullPathName(), outputFile.getFullPathName() });

    const auto run = runRenderer (args);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.err, "") << "stderr is not a terminal here, so nothing should be drawn on it";

    Decoded output;
    ASSERT_TRUE (readAudio (outputFile, output));
    EXPECT_EQ (output.formatName, c.writeFloat ? juce::WavAudioFormat().getFormatName() : format->getFormatName());
    EXPECT_EQ (output.sampleRate, c.sampleRate);
    EXPECT_EQ (output.bits, c.writeFloat ? 32 : c.bits);
    EXPECT_EQ (output.isFloat, c.writeFloat);
    ASSERT_EQ (output.audio.getNumChannels(), c.channels);
    ASSERT_EQ (output.audio.getNumSamples(), input.audio.getNumSamples()) << "the whole file must come out, no more, no less";

    // Exact for float; integers may differ by the last bit's rounding.
    const auto tolerance = c.writeFloat ? 0.0f : 1.0f / (float) (1 << (c.bits - 1)) + 1.0e-7f;
    int mismatches = 0, firstMismatch = -1;
    auto changedByPlugin = false;

    for (int channel = 0; channel < c.channels; ++channel)
    {
        for (int i = 0; i < expected.getNumSamples(); ++i)
        {
            const auto want = expected.getSample (channel, i);
            // This becomes true once any reference sample differs from the input by more than
            // 1e-3.
            changedByPlugin = changedByPlugin || std::abs (want - input.audio.getSample (channel, i)) > 1.0e-3f;

            // Written as a negated <=, so a NaN output also counts as a mismatch. The
            // post-increment test records only the first mismatch's sample index.
            if (! (std::abs (output.audio.getSample (channel, i) - want) <= tolerance) && mismatches++ == 0)
                firstMismatch = i;
        }
    }

    ASSERT_TRUE (changedByPlugin) << "the reference equals the input, so the comparison would prove nothing";
    EXPECT_EQ (mismatches, 0) << "first at sample " << firstMismatch;

    // The Input row is checked against the decoded input and the Output row against the in-process
    // reference.
    expectLevelsReported (run.out, "Input", input.audio);
    expectLevelsReported (run.out, "Output", expected);
}

INSTANTIATE_TEST_SUITE_P (Formats, RenderedFile, ::testing::ValuesIn (renderCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
TEST (Renderer, DrawsProgressOnlyForATerminal)
{
    // A half-second stereo file is enough for the progress drawing to reach completion.
    Scratch scratch;
    juce::WavAudioFormat wav;
    const auto inputFile = scratch.file ("in.wav");
    ASSERT_TRUE (writeAudio (inputFile, wav, testSignal (2, 44100.0, 0.5), 44100.0, 16));

    // runInTerminal gives the renderer a pseudo-terminal and merges stderr into out. RenderedFile
    // uses pipes, where stderr must stay empty.
    const auto run = runInTerminal (renderer(), { "--plugin", bundle().getFullPathName(), inputFile.getFullPathName(),
                                                  scratch.file ("out.wav").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.out;
    const auto& seen = run.out;
    EXPECT_TRUE (seen.contains ("Rendering [")) << seen;
    EXPECT_TRUE (seen.contains ("100%")) << seen;
}

// The plug-in picks its vector code when it runs, so the same bundle
// must work, and sound the same to the last bit, on the oldest x86-64: here
// an emulated processor with nothing beyond SSE2 (no SSE4, AVX or FMA). On
// AArch64 there is nothing to pick: NEON is part of every such processor.
#if defined (__x86_64__)
TEST (Renderer, SoundsTheSameOnAProcessorWithOnlySse2)
{
    Scratch scratch;
    juce::WavAudioFormat wav;
    const auto inputFile = scratch.file ("in.wav");
    ASSERT_TRUE (writeAudio (inputFile, wav, testSignal (2, 48000.0, 0.5), 48000.0, 24));

    // Each render uses the same strong settings and writes 32-bit float, so the comparison is not
    // hidden by integer rounding. The launcher is empty for the native run.
    const auto render = [&] (const juce::String& name, const juce::StringArray& launcher)
    {
        const auto out = scratch.file (name);
        const auto run = runRenderer ({ "--plugin", bundle().getFullPathName(), "--drive", "85", "--mix", "100", "--input", "6",
                                        "--float", inputFile.getFullPathName(), out.getFullPathName() }, {}, launcher);
        EXPECT_EQ (run.exitCode, 0) << name << ": " << run.err;
        return out;
    };

    Decoded here, oldest, input;
    ASSERT_TRUE (readAudio (render ("here.wav", {}), here));
    ASSERT_TRUE (readAudio (render ("oldest.wav", { "qemu-x86_64", "-cpu", "qemu64" }), oldest))
        << "qemu-x86_64 (Debian's qemu-user, which scripts/install-deps.sh installs) must run the renderer";
    ASSERT_TRUE (readAudio (inputFile, input));

    ASSERT_EQ (oldest.audio.getNumChannels(), 2);
    ASSERT_EQ (oldest.audio.getNumSamples(), here.audio.getNumSamples());
    // The output's RMS must be more than 1.5 times the input's, so the comparison is made on audio
    // the plug-in clearly changed.
    EXPECT_GT (std::sqrt (meanSquare (here.audio)), 1.5 * std::sqrt (meanSquare (input.audio))) << "the settings should make themselves heard";

    // ASSERT_EQ stops at the first sample that differs, so only one failure is printed.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < here.audio.getNumSamples(); ++i)
            ASSERT_EQ (oldest.audio.getSample (channel, i), here.audio.getSample (channel, i)) << "channel " << channel << ", sample " << i;
}
#endif

TEST (Renderer, HelpMatchesThePluginsRangesAndDefaults)
{
    const auto help = runRenderer ({ "--help" });
    ASSERT_EQ (help.exitCode, 0);

    juce::String error;
    // The same bundle is loaded in process to read each parameter's own text.
    auto plugin = sorvane::host::loadVST3 (bundle(), 44100.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;

    // What the plug-in itself shows at both ends and at its default, e.g.
    // "-24.00" -> "-24", must be what --help promises for the option.
    const auto number = [] (const juce::String& text) { return juce::String (text.getFloatValue()); };

    for (const auto* name : { "Drive", "Tone", "Input", "Mix", "Output" })
    {
        // Each parameter is found by the name used below to build its option, for example "--drive
        // ".
        auto* parameter = sorvane::host::findParameter (*plugin, name);
        ASSERT_NE (parameter, nullptr) << name;

        juce::String optionLine;

        // If several lines start with the option, the last one is the one checked.
        for (const auto& candidate : juce::StringArray::fromLines (help.out))
            if (candidate.trimStart().startsWith ("--" + juce::String (name).toLowerCase() + " "))
                optionLine = candidate;

        ASSERT_TRUE (optionLine.isNotEmpty()) << name << " is not documented";
        // The normalised text is compared, so for example "0.00 %" and "100.00 %" are both read
        // through getFloatValue.
        EXPECT_TRUE (optionLine.contains (number (parameter->getText (0.0f, 32)) + " to " + number (parameter->getText (1.0f, 32))))
            << optionLine;
        EXPECT_TRUE (optionLine.contains ("default " + number (parameter->getText (parameter->getDefaultValue(), 32)))) << optionLine;
    }

    for (const auto* other : { "--block", "--float", "--spectrum", "--plugin", "--make-demo", "--output-dir", "--jobs", "--preset",
                               "--list-presets" })
        EXPECT_TRUE (help.out.contains (other)) << other << " is not documented";

    // Each line of the exit-code table is two spaces, the code, two spaces, and the start of its
    // text.
    for (const auto* code : { "  2  usage", "  3  INPUT", "  4  the plug-in", "  5  OUTPUT", "  6  with --output-dir" })
        EXPECT_TRUE (help.out.contains (code)) << "exit code line '" << code << "' missing";
}

// Help and version are answered before any file is looked at.
TEST (Renderer, AnswersHelpAndVersionWhateverElseIsGiven)
{
    const auto help = runRenderer ({ "--help" });
    ASSERT_EQ (help.exitCode, 0) << help.err;
    EXPECT_TRUE (help.out.startsWith ("Usage: sorvane-render [options] INPUT OUTPUT\n")) << help.out;
    EXPECT_EQ (help.err, "");

    // -h must win even after settings and a missing file, and "--help" before "--" must still be
    // taken as an option. Each run's output must match the plain --help output exactly.
    for (const auto& args : { juce::StringArray { "-h" }, juce::StringArray { "--drive", "75", "-h", "missing.wav" },
                              juce::StringArray { "--help", "--", "-h" } })
    {
        const auto run = runRenderer (args);
        EXPECT_EQ (run.exitCode, 0) << args.joinIntoString (" ") << ": " << run.err;
        EXPECT_EQ (run.out, help.out) << args.joinIntoString (" ");
        EXPECT_EQ (run.err, "") << args.joinIntoString (" ");
    }

    // The extra file argument must not stop --version from printing its single line.
    const auto version = runRenderer ({ "--version", "in.wav" });
    EXPECT_EQ (version.exitCode, 0) << version.err;
    EXPECT_TRUE (version.out.startsWith ("sorvane-render ")) << version.out;
    EXPECT_EQ (juce::StringArray::fromLines (version.out.trimEnd()).size(), 1) << version.out;
}

// After "--" every argument is a file, however much it looks like an option.
TEST (Renderer, TakesEverythingAfterDoubleDashAsFiles)
{
    Scratch scratch;
    juce::WavAudioFormat wav;
    ASSERT_TRUE (writeAudio (scratch.file ("-in.wav"), wav, testSignal (2, 44100.0, 0.2), 44100.0, 16));

    sorvane::test::CommandOptions inScratch;
    // The working directory is the scratch folder, so the bare names "-in.wav" and
    // "--drive=80.wav" are files in it.
    inScratch.workingDirectory = scratch.dir.getFullPathName().toStdString();
    const auto run = runRenderer ({ "--plugin", bundle().getFullPathName(), "--drive=70", "--", "-in.wav", "--drive=80.wav" },
                                  inScratch);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // A report of Drive 70 shows that "--drive=80.wav" after "--" was not parsed as an option.
    EXPECT_TRUE (run.out.contains ("Drive 70.00 %")) << run.out;

    Decoded output;
    ASSERT_TRUE (readAudio (scratch.file ("--drive=80.wav"), output));
    // The whole input must come out: 0.2 × 44100 = 8820 samples.
    EXPECT_EQ (output.audio.getNumSamples(), (int) std::lround (0.2 * 44100.0));
}

//==============================================================================
namespace
{
    // RMS in dB of what is above cutoff (a 96 dB/octave high-pass), over all channels.
    float levelAbove (juce::AudioBuffer<float> audio, double sampleRate, double cutoff)
    {
        // The buffer is taken by value, so the caller's audio is not changed.
        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        {
            // Eight second-order high-pass stages with Q 0.7071 give 12 dB per octave each, 96 in
            // all. A fresh filter for each stage and channel means no state carries across.
            for (int stage = 0; stage < 8; ++stage)
            {
                juce::IIRFilter highPass;
                highPass.setCoefficients (juce::IIRCoefficients::makeHighPass (sampleRate, cutoff, 0.7071));
                highPass.processSamples (audio.getWritePointer (channel), audio.getNumSamples());
            }
        }

        return decibels (meanSquare (audio));
    }
}

TEST (Renderer, DemoClipIsDullAndComesOutBrighter)
{
    Scratch scratch;
    const auto dry = scratch.file ("demo-dry.wav");
    const auto wet = scratch.file ("demo-sorvane.wav");

    // --make-demo is given only the output path; no plug-in is needed to write the dry clip.
    const auto made = runRenderer ({ "--make-demo", dry.getFullPathName() });
    ASSERT_EQ (made.exitCode, 0) << made.err;

    Decoded source;
    ASSERT_TRUE (readAudio (dry, source));
    EXPECT_EQ (source.sampleRate, 44100.0);
    EXPECT_EQ (source.bits, 24);
    EXPECT_EQ (source.audio.getNumChannels(), 2);
    EXPECT_NEAR (source.audio.getNumSamples() / source.sampleRate, 6.0, 0.5);

    const auto total = decibels (meanSquare (source.audio));
    const auto dryTop = levelAbove (source.audio, 44100.0, 5000.0);
    // The dry clip must have almost nothing above 5 kHz, so the later gain there comes from the
    // exciter.
    EXPECT_LT (dryTop, total - 40.0f) << "the demo should have next to nothing above 5 kHz";

    // The setting scripts/build.sh renders the demo with.
    const auto rendered = runRenderer ({ "--plugin", bundle().getFullPathName(), "--input", "3", "--drive", "85", "--tone", "95",
                                         "--mix", "70", "--output", "-3", dry.getFullPathName(), wet.getFullPathName() });
    ASSERT_EQ (rendered.exitCode, 0) << rendered.err;

    Decoded result;
    ASSERT_TRUE (readAudio (wet, result));
    // Above 5 kHz the result must rise more than 15 dB over the dry clip.
    EXPECT_GT (levelAbove (result.audio, 44100.0, 5000.0), dryTop + 15.0f) << "the exciter should add plenty above 5 kHz";
}

// A FLAC stream may leave its length out of the header (0: unknown), as an
// encoder writing to a pipe does; then the frames themselves say how long it
// is, and all of them are rendered.
TEST (Renderer, RendersAFlacWhoseHeaderLeavesTheLengthOut)
{
    Scratch scratch;
    juce::FlacAudioFormat flac;
    const auto inputFile = scratch.file ("in.flac");
    const auto outputFile = scratch.file ("out.flac");
    ASSERT_TRUE (writeAudio (inputFile, flac, testSignal (2, 48000.0, 0.6), 48000.0, 16));

    Decoded whole;
    // The full length is read before the header is edited, to serve as the expected sample count.
    ASSERT_TRUE (readAudio (inputFile, whole));
    // Zero is written into the STREAMINFO total, which marks the length as unknown while leaving
    // the frames intact.
    ASSERT_TRUE (claimLength (inputFile, 0));

    const auto run = runRenderer ({ "--plugin", bundle().getFullPathName(), inputFile.getFullPathName(), outputFile.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    Decoded output;
    ASSERT_TRUE (readAudio (outputFile, output));
    // The output must hold every frame of the stream, even though the header no longer says how
    // many there are.
    EXPECT_EQ (output.audio.getNumSamples(), whole.audio.getNumSamples());
    EXPECT_EQ (output.audio.getNumChannels(), 2);
}

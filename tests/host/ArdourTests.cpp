// The built Sorvane.lv2 and Sorvane.vst3 in Ardour 7 (Debian's ardour),
// without a screen: ardour7-lua builds sessions with the plug-in on a track
// (tests/host/ardour/make-session.lua), ardour7-export renders them through
// the master bus, as a user's session would play.

#include "../CommandRunner.h"
#include "WavReading.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>

namespace
{
    namespace fs = std::filesystem;
    using sorvane::test::CommandOptions;
    using sorvane::test::CommandResult;
    using sorvane::test::runCommand;

    const std::string lv2Uri = "https://sorvane.audio/plugins/sorvane";
    const fs::path scripts = SORVANE_ARDOUR_SCRIPTS;
    const fs::path lv2Bundle = SORVANE_LV2_BUNDLE;
    const fs::path vst3Bundle = SORVANE_VST3_BUNDLE;
    const fs::path vst3Scanner = "/usr/lib/ardour7/ardour-vst3-scanner";

    constexpr int sessionRate = 48000;
    constexpr int sessionLength = 2 * sessionRate;
    // Each Ardour tool takes a few seconds here, when it does not hang; the
    // worst case, every run hanging, still ends within CTest's 900 s.
    constexpr auto toolTimeLimit = std::chrono::seconds (60);

    // Away from every default, by control names as Ardour shows them and in
    // their own units; make-session.lua gives the VST3 the same values
    // normalised. 90 %, 30 % and 100 % are exact in both.
    const std::vector<std::string> setControls { "Drive=90", "Tone=30", "Mix=100" };

    using Channels = std::vector<std::vector<float>>;

    using wavreading::readWav;

    double rms (const Channels& audio)
    {
        double sum = 0.0;
        size_t count = 0;

        for (const auto& channel : audio)
        {
            for (const auto x : channel)
                sum += (double) x * x;

            count += channel.size();
        }

        return count > 0 ? std::sqrt (sum / (double) count) : 0.0;
    }

    struct Difference
    {
        double maxAbs = 0.0, rms = 0.0;
        size_t samplesApart = 0;
    };

    Difference difference (const Channels& a, const Channels& b)
    {
        Difference d;
        double sum = 0.0;
        size_t count = 0;

        for (size_t c = 0; c < a.size(); ++c)
        {
            for (size_t i = 0; i < a[c].size(); ++i)
            {
                const auto x = (double) a[c][i] - (double) b[c][i];
                d.maxAbs = std::max (d.maxAbs, std::abs (x));
                d.samplesApart += x != 0.0 ? 1 : 0;
                sum += x * x;
            }

            count += a[c].size();
        }

        d.rms = count > 0 ? std::sqrt (sum / (double) count) : 0.0;
        return d;
    }

    std::ostream& operator<< (std::ostream& out, const Difference& d)
    {
        return out << "max abs difference " << d.maxAbs << ", RMS difference " << d.rms
                   << ", " << d.samplesApart << " samples apart";
    }

    std::string lineStartingWith (const std::string& text, const std::string& prefix)
    {
        std::istringstream lines (text);

        for (std::string line; std::getline (lines, line);)
            if (line.rfind (prefix, 0) == 0)
                return line.substr (prefix.size());

        return {};
    }

    //==============================================================================
    // Ardour with a home of its own in the build tree, so that nothing of the
    // user's is read or changed: its configuration (holding the test tone's
    // script), its plug-in cache and HOME, which hides ~/.lv2 and ~/.vst3.
    // LV2_PATH names only the folder of the LV2 bundle just built; headless
    // Ardour loads only VST3 bundles its cache knows, and the cache is made
    // here for the built bundle alone. Each test keeps its sessions and
    // renders for a look afterwards.
    class ArdourSessions : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            if (! sorvane::test::isInstalled ("ardour7-lua"))
                GTEST_SKIP() << "skipped: ardour7-lua is not installed (Debian package ardour)";

            folder = fs::path (SORVANE_ARDOUR_WORK) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
            fs::remove_all (folder);
            fs::create_directories (folder / "home");
            fs::create_directories (folder / "config/ardour7/scripts");
            fs::copy_file (scripts / "timeline-tone.lua", folder / "config/ardour7/scripts/timeline-tone.lua");

            ardour.environment = { { "HOME", (folder / "home").string() },
                                   { "XDG_CONFIG_HOME", (folder / "config").string() },
                                   { "XDG_CACHE_HOME", (folder / "cache").string() },
                                   { "LV2_PATH", lv2Bundle.parent_path().string() },
                                   { "VST3_PATH", vst3Bundle.parent_path().string() } };
            ardour.errorIntoOutput = true;
            ardour.timeLimit = toolTimeLimit;
        }

        static std::string describe (const CommandResult& result)
        {
            return (result.timedOut ? std::string ("timed out") : "exit code " + std::to_string (result.exitCode))
                   + ", output:\n" + result.out;
        }

        // The VST3 cache for the built bundle, and only for it; keeps the
        // class ID the scan found.
        void scanVst3()
        {
            auto scanner = ardour;
            scanner.environment.emplace_back ("LD_LIBRARY_PATH", "/usr/lib/ardour7");
            const auto result = runCommand ({ vst3Scanner.string(), "-f", vst3Bundle.string() }, scanner);
            ASSERT_EQ (result.exitCode, 0) << describe (result);

            std::vector<fs::path> cached;

            for (const auto& entry : fs::directory_iterator (folder / "cache/ardour7/vst"))
                if (entry.path().extension() == ".v3i")
                    cached.push_back (entry.path());

            ASSERT_EQ (cached.size(), 1u) << result.out;
            std::ifstream file (cached.front());
            const std::string text { std::istreambuf_iterator<char> (file), {} };
            ASSERT_NE (text.find ("bundle=\"" + vst3Bundle.string() + "\""), std::string::npos) << text;

            const auto uid = text.find (" uid=\"");
            ASSERT_NE (uid, std::string::npos) << text;
            vst3ClassId = text.substr (uid + 6, text.find ('"', uid + 6) - (uid + 6));
        }

        // make-session.lua's output: what Ardour loaded and set.
        std::string makeSession (const std::string& name, const std::string& format, const std::string& plugin,
                                 const std::vector<std::string>& controls)
        {
            std::vector<std::string> command { "ardour7-lua", (scripts / "make-session.lua").string(), (folder / name).string(),
                                               name, format, plugin, std::to_string (sessionLength) };
            command.insert (command.end(), controls.begin(), controls.end());
            const auto result = runCommand (command, ardour);
            EXPECT_EQ (result.exitCode, 0) << name << ": " << describe (result);
            EXPECT_NE (lineStartingWith (result.out, "saved: "), "") << result.out;
            return result.out;
        }

        // The session range through the master bus, in 32-bit float. Ardour
        // 7.3's headless export now and then hangs, or aborts with heap
        // corruption as it finishes, whatever the plug-in: a failed export
        // gets one retry, and two failures in a row fail.
        Channels exportSession (const std::string& name)
        {
            const auto wav = folder / (name + ".wav");
            std::string failures;

            for (int attempt = 1; attempt <= 2; ++attempt)
            {
                fs::remove (wav);
                const auto result = runCommand ({ "ardour7-export", "-b", "float", "-o", wav.string(), (folder / name).string(), name },
                                                ardour);
                auto audio = readWav (wav);

                if (result.exitCode == 0 && ! audio.empty())
                {
                    if (attempt > 1)
                        std::cout << "[ Ardour   ] the export of " << name << " failed once and passed on its retry: " << failures;

                    return audio;
                }

                failures += "attempt " + std::to_string (attempt) + ": " + describe (result) + "\n";
            }

            ADD_FAILURE() << "the export of " << name << " failed twice in a row\n" << failures;
            return {};
        }

        CommandOptions ardour;
        fs::path folder;
        std::string vst3ClassId;
    };
}

//==============================================================================
// Controls set while the plug-in has not run (a template, a scripted session,
// a session saved with the plug-in deactivated) are what the session plays
// when it is opened again: the LV2 and the VST3 sound alike, and unlike the
// same session at the defaults.
TEST_F (ArdourSessions, ControlsSetBeforeAnyRunAreWhatTheReopenedSessionPlays)
{
    ASSERT_NO_FATAL_FAILURE (scanVst3());

    makeSession ("lv2", "LV2", lv2Uri, setControls);
    const auto vst3Log = makeSession ("vst3", "VST3", vst3ClassId, setControls);
    makeSession ("default", "LV2", lv2Uri, {});
    ASSERT_FALSE (HasFailure());

    // The VST3 came from the bundle just built, never from an installed copy.
    EXPECT_EQ (lineStartingWith (vst3Log, "loaded: VST3 \"Sorvane\" from ").rfind (vst3Bundle.string() + "/", 0), 0u) << vst3Log;

    const std::map<std::string, Channels> renders { { "lv2", exportSession ("lv2") },
                                                    { "vst3", exportSession ("vst3") },
                                                    { "default", exportSession ("default") } };
    ASSERT_FALSE (HasFailure());

    for (const auto& [name, audio] : renders)
    {
        ASSERT_EQ (audio.size(), 2u) << name;

        for (const auto& channel : audio)
            ASSERT_EQ (channel.size(), (size_t) sessionLength) << name << ": the session range is " << sessionLength << " samples";

        // The tone reached the plug-in and the plug-in the master bus.
        EXPECT_GT (rms (audio), 0.1) << name;
        std::cout << "[ Ardour   ] " << std::setw (7) << name << ": RMS " << rms (audio) << "\n";
    }

    const auto lv2ToVst3 = difference (renders.at ("lv2"), renders.at ("vst3"));
    const auto lv2ToDefault = difference (renders.at ("lv2"), renders.at ("default"));
    const auto vst3ToDefault = difference (renders.at ("vst3"), renders.at ("default"));
    std::cout << "[ Ardour   ] LV2 to VST3:        " << lv2ToVst3 << "\n"
              << "[ Ardour   ] LV2 to defaults:    " << lv2ToDefault << "\n"
              << "[ Ardour   ] VST3 to defaults:   " << vst3ToDefault << "\n";

    // Audible: a hundredth of the RMS of the render at the defaults; these
    // settings move it by about a tenth.
    const auto audible = 0.01 * rms (renders.at ("default"));
    EXPECT_GT (vst3ToDefault.rms, audible) << "the VST3's settings must be heard at all, or the session is not as built";
    EXPECT_GT (lv2ToDefault.rms, audible) << "the LV2 plays its defaults, not the controls the session holds";
    EXPECT_EQ (lv2ToVst3.samplesApart, 0u) << "the LV2 and the VST3 at the same settings: " << lv2ToVst3;
}

// The host's half of it: the reopened session shows the controls as they
// were set, so what it plays must follow them.
TEST_F (ArdourSessions, ReopenedLv2SessionShowsTheControlsItWasSavedWith)
{
    makeSession ("lv2", "LV2", lv2Uri, setControls);
    ASSERT_FALSE (HasFailure());

    const auto result = runCommand ({ "ardour7-lua", (scripts / "read-controls.lua").string(), (folder / "lv2").string(), "lv2" }, ardour);
    ASSERT_EQ (result.exitCode, 0) << describe (result);

    const std::map<std::string, std::string> expected {
        { "Drive", "90" }, { "Tone", "30" }, { "Input", "0" }, { "Mix", "100" }, { "Output", "0" }
    };

    for (const auto& [label, value] : expected)
        EXPECT_EQ (lineStartingWith (result.out, "control: Sorvane: " + label + " = "), value) << result.out;
}

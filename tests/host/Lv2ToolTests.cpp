// The built Sorvane.lv2 in the LV2 hosts Debian ships, run as a user runs
// them: lilv's lv2apply on files, and jalv, in its console and with the
// editor in its GTK window, under JACK's dummy backend, which needs no sound
// card.

#include "Lv2TestSupport.h"
#include "WavReading.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <thread>

using namespace lv2test;

namespace
{
    // 32-bit float, so that the file carries the samples exactly.
    void writeWav (const fs::path& file, const Channels& audio, double rate)
    {
        fs::remove (file);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (juce::File (file.string())),
                                                                              rate, (unsigned int) audio.size(), 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        std::vector<const float*> channels;

        for (const auto& channel : audio)
            channels.push_back (channel.data());

        ASSERT_TRUE (writer->writeFromFloatArrays (channels.data(), (int) channels.size(), (int) audio.front().size()));
    }

    using wavreading::readWav;

    // lv2apply's "-c SYMBOL VALUE" for every control.
    std::vector<std::string> controlArguments (const Settings& settings)
    {
        std::vector<std::string> arguments;

        for (size_t i = 0; i < parameterInfos.size(); ++i)
            arguments.insert (arguments.end(), { "-c", parameterInfos[i].id, juce::String (settings[i]).toStdString() });

        return arguments;
    }
}

//==============================================================================
// lv2apply runs a plug-in one frame at a time, without options or any bound
// on the block length; the VST3 given one-sample blocks must sound the same.
TEST (Lv2Apply, EveryControlBySymbolSoundsAsTheVst3InOneSampleBlocks)
{
    if (! isInstalled ("lv2apply"))
        GTEST_SKIP() << "lv2apply is not installed (Debian package lilv-utils)";

    const TemporaryFolder folder ("lv2apply");
    constexpr double rate = 48000.0;
    const Settings settings { 90.0f, 33.33f, -3.5f, 70.0f, 1.25f };

    for (const auto channels : { 2, 1 })
    {
        SCOPED_TRACE (uriFor (channels));
        const auto input = makeSignal (stress::Signal::noise, rate, channels, 0.5, 29 + channels);
        const auto in = folder.path / "in.wav", out = folder.path / "out.wav";
        writeWav (in, input, rate);

        auto command = controlArguments (settings);
        command.insert (command.begin(), "lv2apply");
        command.insert (command.end(), { "-i", in.string(), "-o", out.string(), uriFor (channels) });
        const auto result = runTool (command, withLv2Path());
        ASSERT_EQ (result.exitCode, 0) << result.out;

        const auto fromLv2 = readWav (out);
        ASSERT_EQ (fromLv2.size(), (size_t) channels);

        const auto vst3 = loadPrepared (rate, 1, channels);
        ASSERT_NE (vst3, nullptr);
        const auto fromVst3 = renderVst3 (*vst3, input, { "1", 1, { 1 } }, { settings, std::nullopt });

        for (size_t c = 0; c < (size_t) channels; ++c)
            EXPECT_TRUE (sameSamples (fromLv2[c], fromVst3[c])) << "channel " << c;

        EXPECT_FALSE (sameSamples (fromLv2[0], input[0])) << "the circuit ran";
    }
}

//==============================================================================
namespace
{
    // A JACK server of the test's own on the dummy backend, gone at the end.
    class JackServer
    {
    public:
        JackServer() : name ("sorvane-test-" + std::to_string (getpid()))
        {
            pid = fork();

            if (pid == 0)
            {
                setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);
                freopen ("/dev/null", "w", stdout);
                freopen ("/dev/null", "w", stderr);
                execlp ("jackd", "jackd", "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256", (char*) nullptr);
                _exit (127);
            }

            // Running once jack_wait says so, or after a moment where it is missing.
            auto waiting = client();
            waiting.timeLimit = std::chrono::seconds (10);

            if (runTool ({ "jack_wait", "-w", "-t", "10" }, waiting).exitCode != 0)
                std::this_thread::sleep_for (std::chrono::seconds (2));
        }

        ~JackServer()
        {
            if (pid > 0)
            {
                kill (pid, SIGTERM);
                waitpid (pid, nullptr, 0);
            }
        }

        // Runs a command as a client of this server.
        CommandOptions client() const
        {
            CommandOptions options;
            options.environment.emplace_back ("JACK_DEFAULT_SERVER", name);
            return options;
        }

        const std::string& serverName() const   { return name; }

    private:
        std::string name;
        pid_t pid = -1;
    };

    // Each block of control values jalv printed ("drive = 90.000000" and on),
    // in order.
    std::vector<Settings> printedControls (const std::string& output)
    {
        std::vector<Settings> blocks;
        const auto lines = linesOf (output);

        for (size_t i = 0; i + parameterInfos.size() <= lines.size(); ++i)
        {
            Settings settings;
            bool complete = true;

            for (size_t k = 0; k < parameterInfos.size() && complete; ++k)
            {
                const auto prefix = std::string (parameterInfos[k].id) + " = ";
                auto line = lines[i + k];

                if (const auto prompt = line.rfind ("> ", 0); prompt == 0)
                    line = line.substr (line.find_first_not_of ("> "));

                complete = line.rfind (prefix, 0) == 0;

                if (complete)
                    settings[k] = std::stof (line.substr (prefix.size()));
            }

            if (complete)
            {
                blocks.push_back (settings);
                i += parameterInfos.size() - 1;
            }
        }

        return blocks;
    }
}

TEST (Jalv, ConsoleListsSetsAndAppliesEveryPreset)
{
    for (const auto* tool : { "jalv", "jackd" })
        if (! isInstalled (tool))
            GTEST_SKIP() << tool << " is not installed (Debian packages jalv, jackd2)";

    const JackServer server;

    // The controls at their defaults, as a new instance shows them.
    auto console = withLv2Path (server.client());
    console.input = { "controls\n" };
    console.timeLimit = std::chrono::seconds (30);
    const auto fresh = runTool ({ "jalv", sorvaneUri }, console);
    ASSERT_EQ (fresh.exitCode, 0) << fresh.out;
    const auto atStart = printedControls (fresh.out);
    ASSERT_FALSE (atStart.empty()) << fresh.out;
    expectSettings (atStart.back(), Settings {});

    // -c on the command line, a value typed at the prompt, then every preset.
    // jalv hands a preset to the audio thread, so each command is given a
    // moment before the next.
    console.input = { "presets\ncontrols\ndrive = 75\ncontrols\n" };
    console.inputPause = std::chrono::milliseconds (300);
    console.timeLimit = std::chrono::seconds (60);

    for (const auto& preset : factoryPresets)
        console.input.insert (console.input.end(), { "preset " + presetUri (sorvaneUri, preset) + "\n", "controls\n" });

    const auto run = runTool ({ "jalv", "-c", "drive=90", sorvaneUri }, console);
    ASSERT_EQ (run.exitCode, 0) << run.out;

    for (const auto& preset : factoryPresets)
        EXPECT_NE (run.out.find (presetUri (sorvaneUri, preset) + " (" + preset.name + ")"), std::string::npos)
            << preset.name << " is not offered";

    // What jalv printed must hold these, in this order (it prints the
    // controls at other moments too).
    std::vector<std::pair<std::string, Settings>> expected;
    Settings commandLine, typed;
    commandLine[param::drive] = 90.0f;
    typed[param::drive] = 75.0f;
    expected.emplace_back ("-c drive=90", commandLine);
    expected.emplace_back ("drive = 75", typed);

    for (const auto& preset : factoryPresets)
        expected.emplace_back (preset.name, Settings::of (preset));

    size_t next = 0;

    for (const auto& block : printedControls (run.out))
        if (next < expected.size() && block.values == expected[next].second.values)
            ++next;

    EXPECT_EQ (next, expected.size()) << "not shown after " << (next < expected.size() ? expected[next].first : "") << ":\n"
                                      << run.out;
}

//==============================================================================
namespace
{
    // The Drive knob's pixels in a window dump by xwd (ZPixmap, four bytes a
    // pixel): the editor, 800 x 400, fills the bottom of the host's window,
    // and the knob lies at (79, 82), 174 across.
    std::vector<uint8_t> driveKnobPixels (const fs::path& xwdFile)
    {
        std::ifstream in (xwdFile, std::ios::binary);
        const std::vector<uint8_t> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());

        const auto field = [&] (size_t index)
        {
            const auto* p = bytes.data() + 4 * index;
            return (uint32_t) p[0] << 24 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 8 | (uint32_t) p[3];
        };

        if (bytes.size() < 100 || field (2) != 2 || field (12) != 4 * field (4) || field (5) < 400)
            return {};

        const auto height = field (5), bytesPerLine = field (12);
        const auto imageStart = bytes.size() - (size_t) bytesPerLine * height;
        std::vector<uint8_t> knob;

        for (uint32_t row = height - 400 + 82; row < height - 400 + 82 + 174; ++row)
        {
            const auto* line = bytes.data() + imageStart + (size_t) row * bytesPerLine;
            knob.insert (knob.end(), line + 4 * 79, line + 4 * (79 + 174));
        }

        return knob;
    }
}

namespace
{
    // The times a second jalv's threads went to sleep and were woken again
    // (voluntary context switches, summed over its threads) while it ran one
    // instance of the plug-in under the server, after a moment to settle.
    // Switches forced on it by other processes do not count: they say
    // nothing of the plug-in. -1 if jalv did not run.
    double jalvWakeUpsPerSecond (const JackServer& server, const std::string& lv2PathValue, const std::string& uri)
    {
        int stdinPipe[2];

        if (pipe (stdinPipe) != 0)
            return -1.0;

        const auto pid = fork();

        if (pid == 0)
        {
            dup2 (stdinPipe[0], 0);
            close (stdinPipe[1]);
            const auto devNull = open ("/dev/null", O_WRONLY);
            dup2 (devNull, 1);
            dup2 (devNull, 2);
            setenv ("JACK_DEFAULT_SERVER", server.serverName().c_str(), 1);
            setenv ("LV2_PATH", lv2PathValue.c_str(), 1);
            execlp ("jalv", "jalv", uri.c_str(), (char*) nullptr);
            _exit (127);
        }

        close (stdinPipe[0]);   // jalv's console waits on the open end for commands

        const auto wakeUps = [pid]
        {
            long long total = 0;
            std::error_code error;

            for (const auto& task : fs::directory_iterator (fs::path ("/proc") / std::to_string (pid) / "task", error))
            {
                std::ifstream status (task.path() / "status");

                for (std::string line; std::getline (status, line);)
                    if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                        total += std::stoll (line.substr (line.find (':') + 1));
            }

            return total;
        };

        const auto alive = [pid] { return waitpid (pid, nullptr, WNOHANG) == 0; };
        constexpr double seconds = 3.0;
        double rate = -1.0;

        std::this_thread::sleep_for (std::chrono::milliseconds (2500));

        if (alive())
        {
            const auto before = wakeUps();
            std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
            const auto after = wakeUps();

            if (alive())
                rate = (double) (after - before) / seconds;
        }

        close (stdinPipe[1]);
        kill (pid, SIGTERM);
        waitpid (pid, nullptr, 0);
        return rate;
    }
}

// An instance with no window open costs what a plain plug-in costs: no
// thread of its own that wakes without work. JUCE's message thread used to
// wake every millisecond (jalv: about 1,100 a second against 190).
TEST (Lv2Jalv, IdleInstanceWakesNoMoreThanAPlainPlugin)
{
    for (const auto* tool : { "jalv", "jackd" })
        if (! isInstalled (tool))
            GTEST_SKIP() << tool << " is not installed (Debian packages jalv, jackd2)";

    // LV2's own example amplifier: a plug-in with no threads at all.
    const std::string reference = "http://lv2plug.in/plugins/eg-amp";
    const fs::path referenceFolder = "/usr/lib/lv2";

    if (! fs::exists (referenceFolder / "eg-amp.lv2"))
        GTEST_SKIP() << "LV2's example plug-ins are not installed (Debian package lv2-examples)";

    const JackServer server;
    const auto plain = jalvWakeUpsPerSecond (server, referenceFolder.string(), reference);
    const auto ours = jalvWakeUpsPerSecond (server, lv2Bundle().parent_path().string(), sorvaneUri);
    ASSERT_GT (plain, 0.0) << "jalv did not run " << reference;
    ASSERT_GT (ours, 0.0) << "jalv did not run " << sorvaneUri;

    std::cout << "[ WAKE-UPS ] jalv, JACK dummy at 48 kHz / 256: " << reference << " " << plain << "/s, Sorvane " << ours
              << "/s (ratio " << ours / plain << ")\n";
    EXPECT_LE (ours, 1.3 * plain);
}

// The editor as the LV2 UI in jalv.gtk3, driven with xdotool
// (tests/host/jalv-ui.sh): the host's value shows on the knob, and dragging
// the knob moves the host's port, which the plug-in holds too.
TEST (Lv2Ui, EditorInJalvAndTheHostAgree)
{
    for (const auto* tool : { "jalv.gtk3", "jackd", "xdotool", "xwd" })
        if (! isInstalled (tool))
            GTEST_SKIP() << tool << " is not installed (Debian packages jalv, jackd2, xdotool, x11-apps)";

    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display (scripts/with-display.sh)";

    const JackServer server;
    const TemporaryFolder folder ("ui");
    const auto script = fs::path (SORVANE_LV2_FIXTURES).parent_path() / "jalv-ui.sh";

    const auto open = [&] (const char* drive)
    {
        const auto out = folder.path / drive;
        const auto result = runTool ({ script.string(), sorvaneUri, drive, out.string() }, withLv2Path (server.client()));
        EXPECT_EQ (result.exitCode, 0) << result.out;
        return out;
    };

    const auto at30 = open ("30"), at90 = open ("90");

    const auto knobAt30 = driveKnobPixels (at30 / "before.xwd");
    ASSERT_FALSE (knobAt30.empty());
    EXPECT_NE (knobAt30, driveKnobPixels (at90 / "before.xwd")) << "the host's Drive does not show on the knob";
    EXPECT_NE (knobAt30, driveKnobPixels (at30 / "after.xwd")) << "the knob did not move on screen";

    // What jalv saved after the drag: its port value, and the plug-in's own.
    const auto world = bundleWorld();
    ASSERT_NE (world, nullptr);
    const auto saved = startLv2 (*world, 48000.0, 512);
    ASSERT_NE (saved, nullptr);

    std::string error;
    ASSERT_TRUE (saved->restoreStateFile ((at30 / "state" / "state.ttl").string(), error)) << error;
    const auto port = saved->value ("drive").value_or (0.0f);
    EXPECT_GT (port, 30.0f) << "the drag upwards did not reach the host's port";
    Settings dragged;
    dragged[param::drive] = port;
    EXPECT_TRUE (playsSettings (*world, *saved, dragged)) << "the plug-in and the host disagree";
}

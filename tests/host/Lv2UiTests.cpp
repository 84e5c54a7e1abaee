// The built Sorvane.lv2's UI in a host of the tests' own (Lv2UiHost.h), as an
// LV2 host shows it: what the UI writes to the host and when, what the host's
// port events do to it, its size under ui:scaleFactor, the audio thread's
// duties while it is open, and UIs and instances coming and going on several
// threads (the cases the sanitizer builds run).

#include "Lv2UiHost.h"
#include "../AllocationCounter.h"
#include "../LockCounter.h"
#include "../WriteCounter.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

using namespace lv2ui;
using namespace std::chrono_literals;
using sorvane::host::Lv2Control;
using sorvane::host::Lv2Plugin;
using sorvane::host::Lv2World;

namespace
{
    // The loops of the thread cases are long enough to give the sanitizers
    // something to see in their builds, and short in the plain one.
#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__) || SORVANE_SANITIZED
    constexpr bool sanitized = true;
#else
    constexpr bool sanitized = false;
#endif

    constexpr double rate = 48000.0;
    constexpr int blockLength = 256;

    // The Drive knob's centre in the editor at scale 1 (the knob spans
    // 174 pixels from (79, 82)).
    constexpr int driveKnobX = 79 + 87, driveKnobY = 82 + 87;

    // Blocks of a 440 Hz sine at -12 dBFS through a plug-in, each caller with
    // buffers of its own; on request the output is kept, to compare
    // instances sample for sample.
    class AudioBlocks
    {
    public:
        explicit AudioBlocks (bool keepOutput = false) : keep (keepOutput) {}

        bool run (Lv2Plugin& plugin)
        {
            for (int i = 0; i < blockLength; ++i, ++position)
                input[(size_t) i] = 0.25f * (float) std::sin (2.0 * M_PI * 440.0 * (double) position / rate);

            const float* in[] { input.data(), input.data() };
            float* out[] { left.data(), right.data() };
            const auto ran = plugin.process (in, out, 2, blockLength, error);

            if (keep)
            {
                kept.insert (kept.end(), left.begin(), left.end());
                kept.insert (kept.end(), right.begin(), right.end());
            }

            return ran;
        }

        bool outputIsFinite() const
        {
            return std::all_of (left.begin(), left.end(), [] (float x) { return std::isfinite (x); })
                && std::all_of (right.begin(), right.end(), [] (float x) { return std::isfinite (x); });
        }

        const bool keep;
        std::vector<float> kept;
        std::string error;

    private:
        std::vector<float> input = std::vector<float> (blockLength), left = input, right = input;
        long position = 0;
    };

    // An audio thread that runs the plug-in block after block, moving Drive,
    // Tone and Mix before each as host automation does, until it is stopped.
    // Only this thread touches the ports while it runs.
    class AudioThread
    {
    public:
        explicit AudioThread (Lv2Plugin& plugin)
            : thread ([this, &plugin]
              {
                  AudioBlocks audio;

                  for (int block = 0; ! stopping; ++block)
                  {
                      const auto step = (float) (block % 40);
                      plugin.setValue ("drive", 20.0f + 2.0f * step);
                      plugin.setValue ("tone", 90.0f - step);
                      plugin.setValue ("mix", 40.0f + step);

                      if (! audio.run (plugin) || ! audio.outputIsFinite())
                          failures++;

                      blocks++;
                      std::this_thread::sleep_for (500us);
                  }
              })
        {
        }

        ~AudioThread()   { stop(); }

        void stop()
        {
            stopping = true;

            if (thread.joinable())
                thread.join();
        }

        std::atomic<int> blocks { 0 }, failures { 0 };

    private:
        std::atomic<bool> stopping { false };
        std::thread thread;
    };

    class Lv2UiHostTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            if (std::getenv ("DISPLAY") == nullptr)
                GTEST_SKIP() << "needs an X display (scripts/with-display.sh)";

            std::string error;
            world = Lv2World::loadBundle (SORVANE_LV2_BUNDLE, error);
            ASSERT_NE (world, nullptr) << error;
        }

        // Instantiated and activated, or nullptr with a failure saying why.
        std::unique_ptr<Lv2Plugin> start()
        {
            std::string error;
            auto plugin = world->instantiate (pluginUri, rate, blockLength, error);
            EXPECT_NE (plugin, nullptr) << error;

            if (plugin != nullptr)
                plugin->activate();

            return plugin;
        }

        static uint32_t portOf (const Lv2Plugin& plugin, const char* symbol)
        {
            const auto* control = plugin.findControl (symbol);
            EXPECT_NE (control, nullptr) << symbol;
            return control != nullptr ? (uint32_t) control->portIndex : std::numeric_limits<uint32_t>::max();
        }

        std::unique_ptr<Lv2World> world;
    };

    using Lv2UiWrites = Lv2UiHostTest;
    using Lv2UiPortEvents = Lv2UiHostTest;
    using Lv2UiScale = Lv2UiHostTest;
    using Lv2UiRealTime = Lv2UiHostTest;
    using Lv2UiThreads = Lv2UiHostTest;
    using Lv2UiRestoredSession = Lv2UiHostTest;

    std::string describe (const std::vector<UiCall>& calls)
    {
        std::string text;

        for (const auto& call : calls)
            text += (call.kind == UiCall::Kind::write ? "write(" : call.kind == UiCall::Kind::touchBegin ? "touch-begin(" : "touch-end(")
                    + std::to_string (call.port) + (call.kind == UiCall::Kind::write ? ", " + std::to_string (call.value) : "") + ") ";

        return text.empty() ? "none" : text;
    }
}

//==============================================================================
// Hosts send every control when a UI opens, send each change they make
// (automation, their own controls), and run the plug-in, which takes its
// controls from the ports on the audio thread. None of that is the user's
// doing: a UI that wrote it back would have Ardour record automation in Touch
// and Latch modes that nobody made.
TEST_F (Lv2UiWrites, HostChangesAreNeverWrittenBack)
{
    const auto plugin = start();
    ASSERT_NE (plugin, nullptr);

    // A session reopened: the host has set its ports, and the plug-in has
    // not run since.
    plugin->setValue ("drive", 42.0f);
    plugin->setValue ("tone", 25.0f);
    plugin->setValue ("input", -3.0f);
    plugin->setValue ("mix", 100.0f);
    plugin->setValue ("output", 1.5f);

    OpenUi ui (*world, *plugin);
    ASSERT_TRUE (ui.isOpen()) << ui.error();

    ui.sendAllControls();
    ui.idleFor (300ms);
    const auto afterOpening = ui.calls();

    const auto drive = portOf (*plugin, "drive");

    for (const auto value : { 20.0f, 35.5f, 50.0f, 72.0f, 90.0f })
    {
        plugin->setValue ("drive", value);
        ui.portEvent (drive, value);
        ui.idleFor (60ms);
    }

    const auto afterPortEvents = ui.calls();

    // Automation the plug-in takes from its ports, on an audio thread of the
    // host's, between turns of the UI loop; the UI is told nothing of it.
    AudioBlocks audio;
    bool ran = true;

    for (const auto value : { 80.0f, 65.0f, 47.5f, 30.0f, 12.0f })
    {
        plugin->setValue ("drive", value);
        plugin->setValue ("mix", 100.0f - value);
        std::thread ([&] { ran = audio.run (*plugin) && ran; }).join();
        ui.idleFor (60ms);
    }

    ui.idleFor (300ms);
    const auto atEnd = ui.calls();
    EXPECT_TRUE (ran) << audio.error;

    EXPECT_TRUE (afterOpening.empty()) << "after the host sent every control: " << describe (afterOpening);
    EXPECT_EQ (afterPortEvents.size(), afterOpening.size())
        << "after five port events for Drive: " << describe (std::vector<UiCall> (afterPortEvents.begin() + (long) afterOpening.size(), afterPortEvents.end()));
    EXPECT_EQ (atEnd.size(), afterPortEvents.size())
        << "after five runs with Drive and Mix moved: " << describe (std::vector<UiCall> (atEnd.begin() + (long) afterPortEvents.size(), atEnd.end()));
}

// A drag of the Drive knob upwards is the user's own edit: it reaches the
// host as writes to the drive port, rising to where the knob stops; a host
// that offers ui:touch hears the grab before the first write and the release
// after the last, as Ardour needs them to record the drag as a gesture.
TEST_F (Lv2UiWrites, KnobDragIsWrittenAndTouchWrapsIt)
{
    for (const auto offerTouch : { true, false })
    {
        SCOPED_TRACE (offerTouch ? "ui:touch offered" : "no ui:touch");
        const auto plugin = start();
        ASSERT_NE (plugin, nullptr);

        OpenUi ui (*world, *plugin, { offerTouch, std::nullopt });
        ASSERT_TRUE (ui.isOpen()) << ui.error();
        ui.sendAllControls();
        ASSERT_TRUE (ui.waitUntilViewable());
        ui.idleFor (200ms);
        const auto before = ui.calls().size();

        ASSERT_TRUE (ui.dragUp (driveKnobX, driveKnobY, 60, 6)) << "the X server has no XTest";
        const auto all = ui.calls();
        const std::vector<UiCall> calls (all.begin() + (long) before, all.end());
        SCOPED_TRACE ("the UI's calls: " + describe (calls));

        const auto drive = portOf (*plugin, "drive");
        std::vector<float> written;

        for (const auto& call : calls)
        {
            EXPECT_EQ (call.port, drive);

            if (call.kind == UiCall::Kind::write)
                written.push_back (call.value);
        }

        ASSERT_FALSE (written.empty()) << "the drag wrote nothing";
        EXPECT_TRUE (std::is_sorted (written.begin(), written.end())) << "a drag straight up only raises the value";
        EXPECT_GT (written.back(), 60.0f);
        EXPECT_LE (written.back(), 100.0f);

        const auto numTouches = [&] (UiCall::Kind kind)
        {
            return std::count_if (calls.begin(), calls.end(), [kind] (const UiCall& c) { return c.kind == kind; });
        };

        if (offerTouch)
        {
            EXPECT_EQ (numTouches (UiCall::Kind::touchBegin), 1);
            EXPECT_EQ (numTouches (UiCall::Kind::touchEnd), 1);
            EXPECT_EQ (calls.front().kind, UiCall::Kind::touchBegin) << "the first call is no grab";
            EXPECT_EQ (calls.back().kind, UiCall::Kind::touchEnd) << "the last call is no release";
        }
    }
}

//==============================================================================
// A port event moves its knob; a NaN, which the plug-in's run() ignores too,
// changes nothing: not the window, not the sound, and nothing is written.
TEST_F (Lv2UiPortEvents, MoveTheKnobsButANaNChangesNothing)
{
    const auto plugin = start(), reference = start();
    ASSERT_NE (plugin, nullptr);
    ASSERT_NE (reference, nullptr);

    OpenUi ui (*world, *plugin);
    ASSERT_TRUE (ui.isOpen()) << ui.error();
    ui.sendAllControls();
    ASSERT_TRUE (ui.waitUntilViewable());
    const auto atDefault = ui.settledPicture();
    ASSERT_FALSE (atDefault.empty()) << "the window's picture never settled";

    for (auto* p : { plugin.get(), reference.get() })
        p->setValue ("drive", 90.0f);

    ui.portEvent (portOf (*plugin, "drive"), 90.0f);
    const auto at90 = ui.settledPicture();
    ASSERT_FALSE (at90.empty()) << "the window's picture never settled";
    EXPECT_FALSE (at90 == atDefault) << "the port event did not move the Drive knob";

    AudioBlocks withUi (true), withoutUi (true);
    bool ran = true;

    for (int block = 0; block < 8; ++block)
        ran = withUi.run (*plugin) && withoutUi.run (*reference) && ran;

    const auto writesBefore = ui.numWrites();

    for (const auto& control : plugin->controls())
        if (control.kind == Lv2Control::Kind::inputPort)
            ui.portEvent ((uint32_t) control.portIndex, std::numeric_limits<float>::quiet_NaN());

    const auto afterNaN = ui.settledPicture();
    EXPECT_EQ (ui.numWrites(), writesBefore) << "the UI wrote after the NaNs: " << describe (ui.calls());
    EXPECT_FALSE (afterNaN.empty()) << "the window's picture never settled";
    EXPECT_TRUE (afterNaN == at90) << "a NaN changed the window";

    for (int block = 0; block < 8; ++block)
        ran = withUi.run (*plugin) && withoutUi.run (*reference) && ran;

    EXPECT_TRUE (ran) << withUi.error << withoutUi.error;
    ASSERT_EQ (withUi.kept.size(), withoutUi.kept.size());
    const auto firstDifference = std::mismatch (withUi.kept.begin(), withUi.kept.end(), withoutUi.kept.begin(),
                                                [] (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; });
    EXPECT_TRUE (firstDifference.first == withUi.kept.end())
        << "the sound differs from an instance without a UI from block "
        << (firstDifference.first - withUi.kept.begin()) / (2 * blockLength) << " on: " << *firstDifference.first
        << " against " << *firstDifference.second;
}

//==============================================================================
// ui:scaleFactor (in the options feature) makes the 800 x 400 editor that
// many times larger on screen; without it the window has its own size, also
// after another instance's UI was scaled (the instances stay, so the
// library and whatever it keeps stay loaded). A request through ui:resize,
// if the UI makes one, names the same size.
TEST_F (Lv2UiScale, WindowIsTheEditorTimesTheScaleFactor)
{
    struct Case
    {
        const char* name;
        std::optional<float> scaleFactor;
        Size expected;
    };

    const Case cases[] {
        { "no options",                     std::nullopt, { 800, 400 } },
        { "scale factor 2",                 2.0f,         { 1600, 800 } },
        { "no options, after one scaled",   std::nullopt, { 800, 400 } },
    };

    std::vector<std::unique_ptr<Lv2Plugin>> plugins;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        plugins.push_back (start());
        auto& plugin = plugins.back();
        ASSERT_NE (plugin, nullptr);

        OpenUi ui (*world, *plugin, { false, c.scaleFactor });
        ASSERT_TRUE (ui.isOpen()) << ui.error();
        ui.sendAllControls();
        EXPECT_TRUE (ui.waitUntilViewable());
        ui.idleFor (300ms);

        EXPECT_EQ (ui.widgetSize(), c.expected) << "the X window";

        if (const auto requested = ui.requestedSize())
        {
            EXPECT_EQ (*requested, c.expected) << "the ui:resize request";
        }
    }
}

//==============================================================================
namespace
{
    // The plug-in's calls go through the process's global symbol lookup; the
    // counters hear them only if that lookup finds this executable's
    // definitions first, and not the C library's.
    ::testing::AssertionResult reachesTheCounter (const char* name, void* counted)
    {
        void* found = dlsym (RTLD_DEFAULT, name);

        if (found == counted)
            return ::testing::AssertionSuccess();

        Dl_info info {};
        dladdr (found, &info);
        return ::testing::AssertionFailure() << "a loaded library's " << name << " goes to "
                                             << (info.dli_fname != nullptr ? info.dli_fname : "nowhere")
                                             << ": the counter is blind to the bundle";
    }
}

// The audio thread runs the plug-in with the editor open and idling while
// the host moves controls on both sides: automation into the ports before
// each run, its own controls as port events to the UI. No run allocates,
// takes a lock, or writes to a file or socket (as posting a message to
// JUCE's message thread does).
TEST_F (Lv2UiRealTime, RunsNeitherAllocateNorLockNorWriteWithTheEditorOpen)
{
    if (! ScopedAllocationCounter::isAvailable() || ! ScopedLockCounter::isAvailable() || ! ScopedWriteCounter::isAvailable())
        GTEST_SKIP() << "counting is unavailable under sanitizers";

    ASSERT_TRUE (reachesTheCounter ("malloc", reinterpret_cast<void*> (&malloc)));
    ASSERT_TRUE (reachesTheCounter ("pthread_mutex_lock", reinterpret_cast<void*> (&pthread_mutex_lock)));
    ASSERT_TRUE (reachesTheCounter ("write", reinterpret_cast<void*> (&write)));

    const auto plugin = start();
    ASSERT_NE (plugin, nullptr);

    OpenUi ui (*world, *plugin);
    ASSERT_TRUE (ui.isOpen()) << ui.error();
    ui.sendAllControls();
    ui.idleFor (200ms);

    struct Counts
    {
        size_t allocations = 0, locks = 0, writes = 0;
        int blocks = 0;
        bool ran = true;
    } counts;

    std::atomic<bool> done { false };

    std::thread audio ([&]
    {
        AudioBlocks blocks;

        for (int block = 0; block < 300; ++block)
        {
            const auto step = (float) (block % 50);
            plugin->setValue ("drive", 20.0f + step);
            plugin->setValue ("tone", 90.0f - step);
            plugin->setValue ("mix", 30.0f + step);

            {
                const ScopedAllocationCounter allocations;
                const ScopedLockCounter locks;
                const ScopedWriteCounter writes;
                counts.ran = blocks.run (*plugin) && counts.ran;
                counts.allocations += allocations.getCount();
                counts.locks += locks.getCount();
                counts.writes += writes.getCount();
            }

            ++counts.blocks;
            std::this_thread::sleep_for (1ms);
        }

        done = true;
    });

    const auto input = portOf (*plugin, "input"), output = portOf (*plugin, "output");

    for (int turn = 0; ! done; ++turn)
    {
        ui.portEvent (input, (float) (turn % 13) - 6.0f);
        ui.portEvent (output, 6.0f - (float) (turn % 7));
        ui.idleFor (10ms);
    }

    audio.join();

    EXPECT_TRUE (counts.ran);
    EXPECT_EQ (counts.blocks, 300);
    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.locks, 0u);
    EXPECT_EQ (counts.writes, 0u);
}

//==============================================================================
// The editor opened, idled with the host moving controls, and closed, again
// and again on the host's UI thread while the audio thread runs the same
// instance throughout: ThreadSanitizer's case.
TEST_F (Lv2UiThreads, OpenIdleCloseWhileAudioRuns)
{
    const auto cycles = sanitized ? 30 : 5;
    const auto plugin = start();
    ASSERT_NE (plugin, nullptr);

    const auto output = portOf (*plugin, "output");
    int opened = 0;
    AudioThread audio (*plugin);

    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        OpenUi ui (*world, *plugin);
        EXPECT_TRUE (ui.isOpen()) << ui.error();

        if (! ui.isOpen())
            break;

        ++opened;
        ui.sendAllDefaults();

        for (int turn = 0; turn < 8; ++turn)
        {
            ui.portEvent (output, (float) (turn - 4));
            ui.idle();
            std::this_thread::sleep_for (5ms);
        }
    }

    audio.stop();
    EXPECT_EQ (opened, cycles);
    EXPECT_GT (audio.blocks.load(), cycles) << "the audio thread hardly ran";
    EXPECT_EQ (audio.failures.load(), 0) << "runs that failed or gave non-finite output";
}

// The editor opened and closed many times on one instance, as a user does,
// each time shown, and closed just after the host moved Drive, so that the
// window has a repaint pending as it goes: AddressSanitizer's case for the
// UI's teardown.
TEST_F (Lv2UiThreads, ManyOpenCloseCycles)
{
    const auto cycles = sanitized ? 200 : 20;
    const auto plugin = start();
    ASSERT_NE (plugin, nullptr);
    const auto drive = portOf (*plugin, "drive");
    int opened = 0;

    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        OpenUi ui (*world, *plugin);

        if (! ui.isOpen())
        {
            ADD_FAILURE() << "cycle " << cycle << ": " << ui.error();
            break;
        }

        ++opened;
        ui.sendAllControls();

        for (int turn = 0; turn < 3; ++turn)
        {
            ui.idle();
            std::this_thread::sleep_for (2ms);
        }

        const auto value = (float) (cycle % 101);
        plugin->setValue ("drive", value);
        ui.portEvent (drive, value);
    }

    EXPECT_EQ (opened, cycles);

    AudioBlocks audio;
    EXPECT_TRUE (audio.run (*plugin)) << audio.error;
    EXPECT_TRUE (audio.outputIsFinite());
}

// Instances made, run and destroyed on several host threads at once, each
// with its own world as hosts that load plug-ins in the background keep them,
// while an editor is open and idling on the UI thread: AddressSanitizer's case
// for instances that meet JUCE's shared threads.
TEST_F (Lv2UiThreads, InstancesComeAndGoOnHostThreadsWhileAnEditorIsOpen)
{
    constexpr int numThreads = 4;
    const auto perThread = sanitized ? 10 : 3;

    const auto plugin = start();
    ASSERT_NE (plugin, nullptr);
    OpenUi ui (*world, *plugin);
    ASSERT_TRUE (ui.isOpen()) << ui.error();
    ui.sendAllControls();
    ui.idleFor (100ms);

    // Each world has read the plug-in's description here, as hosts read
    // theirs at start-up: lilv is not safe to read files with on several
    // threads at once (it names blank nodes in a static buffer).
    std::vector<std::unique_ptr<Lv2World>> worlds;

    for (int t = 0; t < numThreads; ++t)
    {
        std::string error;
        worlds.push_back (Lv2World::loadBundle (SORVANE_LV2_BUNDLE, error));
        ASSERT_NE (worlds.back(), nullptr) << error;
        ASSERT_FALSE (worlds.back()->uisOf (pluginUri).empty());
    }

    std::atomic<int> made { 0 }, ran { 0 }, finished { 0 };
    std::vector<std::thread> hosts;

    for (int t = 0; t < numThreads; ++t)
    {
        hosts.emplace_back ([&, t]
        {
            for (int i = 0; i < perThread; ++i)
            {
                std::string error;
                auto instance = worlds[(size_t) t]->instantiate (pluginUri, rate, blockLength, error);

                if (instance == nullptr)
                    continue;

                ++made;
                instance->activate();
                AudioBlocks audio;
                bool ok = true;

                for (int block = 0; block < 4; ++block)
                    ok = audio.run (*instance) && audio.outputIsFinite() && ok;

                if (ok)
                    ++ran;
            }

            ++finished;
        });
    }

    bool uiAlive = true;

    while (finished < numThreads)
    {
        uiAlive = ui.idle() && uiAlive;
        std::this_thread::sleep_for (5ms);
    }

    for (auto& host : hosts)
        host.join();

    EXPECT_EQ (made.load(), numThreads * perThread);
    EXPECT_EQ (ran.load(), numThreads * perThread);
    EXPECT_TRUE (uiAlive) << "the UI said it had closed";
    EXPECT_TRUE (ui.idle());
}

//==============================================================================
// A session saved with 1.3.0 keeps its settings in the plug-in's state, and
// the host's controls, of which it kept none, show defaults. When the editor
// opens, the host sends it those defaults: they must neither replace what
// plays nor go back to the host as writes.
TEST_F (Lv2UiRestoredSession, EditorOpenedAfterwardsKeepsWhatPlays)
{
    const auto restored = start(), reference = start();
    ASSERT_NE (restored, nullptr);
    ASSERT_NE (reference, nullptr);

    std::string error;
    ASSERT_TRUE (restored->restoreStateFile (SORVANE_LV2_FIXTURES "/session-1.3.0/state.ttl", error)) << error;

    for (const auto& [symbol, value] : { std::pair { "drive", 73.5f }, { "tone", 41.0f }, { "input", -2.25f },
                                          { "mix", 88.0f }, { "output", 1.5f } })
        reference->setValue (symbol, value);

    {
        OpenUi ui (*world, *restored);
        ASSERT_TRUE (ui.isOpen()) << ui.error();
        ui.sendAllControls();
        ui.idleFor (300ms);
        EXPECT_EQ (ui.numWrites(), 0u) << describe (ui.calls());
    }

    // Both started again, so that only the settings can tell them apart.
    restored->deactivate();
    restored->activate();
    AudioBlocks fromSession (true), fromPorts (true);

    for (int block = 0; block < 20; ++block)
    {
        ASSERT_TRUE (fromSession.run (*restored)) << fromSession.error;
        ASSERT_TRUE (fromPorts.run (*reference)) << fromPorts.error;
    }

    EXPECT_TRUE (fromSession.kept == fromPorts.kept) << "the session's settings no longer play";
}

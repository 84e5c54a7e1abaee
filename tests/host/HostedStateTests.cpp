// The built bundles' saved state, as hosts save and restore it: Sorvane.vst3
// through JUCE's VST3 hosting, Sorvane.lv2 through the state extension.
// States as saved, then damaged ones, from a damaged project file or session.
// The wrapper code that meets a VST3 chunk first runs inside our bundle, so
// it is tested here, where a fault in it would take the host down. How the
// processor itself reads a chunk, damaged or not, is in tests/StateTests.cpp;
// the fuzzers (tests/fuzz) search for more damage of that kind.

#include "HostFixture.h"

#if ! defined (_WIN32)
 #include "Lv2TestSupport.h"   // the LV2 is Linux's
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <vector>

//==============================================================================
// Sorvane.vst3

TEST_F (HostedSorvane, StateSavedByTheHostRestoresIntoAFreshInstance)
{
    parameter ("Drive").setValueNotifyingHost (0.25f);
    parameter ("Output").setValueNotifyingHost (0.75f);
    parameter ("Mix").setValueNotifyingHost (0.1f);

    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);

    auto fresh = sorvane::test::loadSorvane();
    ASSERT_NE (fresh, nullptr);
    fresh->setStateInformation (saved.getData(), (int) saved.getSize());

    EXPECT_EQ (sorvane::host::findParameter (*fresh, "Drive")->getCurrentValueAsText(), "25.00");
    EXPECT_EQ (sorvane::host::findParameter (*fresh, "Output")->getCurrentValueAsText(), "12.00");
    EXPECT_EQ (sorvane::host::findParameter (*fresh, "Mix")->getCurrentValueAsText(), "10.00");
    EXPECT_EQ (sorvane::host::findParameter (*fresh, "Tone")->getCurrentValueAsText(), "80.00");

    juce::MemoryBlock savedAgain;
    fresh->getStateInformation (savedAgain);
    EXPECT_EQ (savedAgain, saved);
}

TEST_F (HostedSorvane, ForeignStateIsIgnored)
{
    parameter ("Tone").setValueNotifyingHost (0.3f);
    juce::MemoryBlock before;
    plugin->getStateInformation (before);

    const char junk[] = "this is not a Sorvane state at all";
    plugin->setStateInformation (junk, (int) sizeof (junk));

    juce::MemoryBlock after;
    plugin->getStateInformation (after);
    EXPECT_EQ (after, before);
}

namespace
{
    using Plugin = juce::AudioPluginInstance;
    using Clock = std::chrono::steady_clock;

    using sorvane::test::loadSorvane;

    const char* const circuitParameters[] { "Drive", "Tone", "Input", "Mix", "Output" };

    std::vector<float> circuitValues (Plugin& plugin)
    {
        std::vector<float> values;

        for (auto* name : circuitParameters)
            values.push_back (sorvane::host::findParameter (plugin, name)->getValue());

        return values;
    }

    float bypassValue (Plugin& plugin)
    {
        auto* bypass = plugin.getBypassParameter();
        return bypass != nullptr ? bypass->getValue() : 0.0f;
    }

    // Every parameter as a host could read it: a number in 0..1, and the
    // bypass switch either on or off.
    ::testing::AssertionResult valuesAreSound (Plugin& plugin)
    {
        for (auto* parameter : plugin.getParameters())
        {
            const auto value = parameter->getValue();

            if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
                return ::testing::AssertionFailure() << parameter->getName (32) << " = " << value;
        }

        const auto bypass = bypassValue (plugin);

        if (bypass != 0.0f && bypass != 1.0f)
            return ::testing::AssertionFailure() << "bypass = " << bypass;

        return ::testing::AssertionSuccess();
    }

    void setCircuit (Plugin& plugin, const std::vector<float>& values, bool bypassed)
    {
        for (size_t i = 0; i < values.size(); ++i)
            sorvane::host::findParameter (plugin, circuitParameters[i])->setValueNotifyingHost (values[i]);

        if (auto* bypass = plugin.getBypassParameter())
            bypass->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
    }

    using Bytes = std::vector<unsigned char>;

    Bytes componentState (Plugin& plugin)
    {
        const auto block = sorvane::host::getComponentState (plugin);
        const auto* data = static_cast<const unsigned char*> (block.getData());
        return { data, data + block.getSize() };
    }

    void restore (Plugin& plugin, const Bytes& chunk)
    {
        sorvane::host::setComponentState (plugin, chunk.data(), chunk.size());
    }

    // The wrapper's trailer: [our chunk][8 zero bytes][private data][its
    // 64-bit length][identifier]. Where its length field sits in a chunk.
    constexpr size_t identifierSize = 15;   // "JUCEPrivateData"

    size_t trailerLengthOffset (const Bytes& chunk)   { return chunk.size() - identifierSize - 8; }

    void forgeTrailerLength (Bytes& chunk, juce::uint64 length)
    {
        const auto littleEndian = juce::ByteOrder::swapIfBigEndian (length);
        std::memcpy (chunk.data() + trailerLengthOffset (chunk), &littleEndian, 8);
    }

    juce::uint64 trailerLength (const Bytes& chunk)
    {
        juce::uint64 length;
        std::memcpy (&length, chunk.data() + trailerLengthOffset (chunk), 8);
        return juce::ByteOrder::swapIfBigEndian (length);
    }

    //==============================================================================
    class DamagedState : public HostedSorvane
    {
    protected:
        // A starting point unlike every saved state the damage is made from,
        // so that what a restore changed shows. It is set, then saved and
        // restored once, so that the host's copy of each value is the one the
        // plug-in reports after any restore.
        std::vector<float> startValues;

        void start()
        {
            setCircuit (*plugin, { 0.93f, 0.07f, 0.11f, 0.97f, 0.89f }, false);
            restore (*plugin, componentState (*plugin));
            startValues = circuitValues (*plugin);
        }

        // Real saved states: the bundle's own, at several settings, with the
        // bypass switch off and on.
        std::vector<Bytes> savedStates()
        {
            std::vector<Bytes> states;
            juce::Random random (11);

            for (int i = 0; i < 8; ++i)
            {
                std::vector<float> values;

                for (size_t p = 0; p < std::size (circuitParameters); ++p)
                    values.push_back (0.2f + 0.6f * random.nextFloat());

                setCircuit (*plugin, values, i % 2 == 1);
                states.push_back (componentState (*plugin));
            }

            return states;
        }
    };
}

// Damage with a known outcome. Our own part intact: it is applied, whatever
// happened to the wrapper's trailer behind it. Our part damaged: nothing of
// ours changes. The bypass switch is the wrapper's own and follows its trailer.
TEST_F (DamagedState, OurPartDecidesWhateverHappenedToTheTrailer)
{
    const auto saved = savedStates();
    const auto& good = saved[3];   // bypass on
    restore (*plugin, good);
    const auto savedValues = circuitValues (*plugin);
    ASSERT_EQ (bypassValue (*plugin), 1.0f);

    struct Damage
    {
        const char* name;
        std::function<void (Bytes&)> apply;
        bool applied;
    };

    const auto beforeLength = trailerLengthOffset (good);

    const Damage cases[] {
        { "none",                                       [] (Bytes&) {}, true },
        { "trailer length all ones",                    [] (Bytes& c) { forgeTrailerLength (c, ~juce::uint64 {}); }, true },
        { "trailer length 2^63",                        [] (Bytes& c) { forgeTrailerLength (c, juce::uint64 { 1 } << 63); }, true },
        { "trailer length 2^31 - 1",                    [] (Bytes& c) { forgeTrailerLength (c, 0x7fffffff); }, true },
        { "trailer length reaching the chunk's start",  [=] (Bytes& c) { forgeTrailerLength (c, beforeLength); }, true },
        { "trailer length one past the zero bytes",     [=] (Bytes& c) { forgeTrailerLength (c, beforeLength - 7); }, true },
        { "trailer length high bit flipped",            [] (Bytes& c) { c[trailerLengthOffset (c) + 7] ^= 0x80; }, true },
        { "trailer length one too small",               [] (Bytes& c) { forgeTrailerLength (c, trailerLength (c) - 1); }, true },
        { "identifier damaged",                         [] (Bytes& c) { c.back() ^= 0x01; }, true },
        { "trailer cut off",                            [=] (Bytes& c) { c.resize (beforeLength - 8 - trailerLength (c)); }, true },
        { "our identifier damaged",                     [] (Bytes& c) { c[1] ^= 0x04; }, false },
        { "our length zero",                            [] (Bytes& c) { std::memset (c.data() + 4, 0, 4); }, false },
        { "cut inside our text",                        [] (Bytes& c) { c.resize (40); }, false },
        { "only the trailer",                           [=] (Bytes& c) { c.erase (c.begin(), c.begin() + (long) (beforeLength - 8 - trailerLength (c))); }, false },
        { "empty",                                      [] (Bytes& c) { c.clear(); }, false },
    };

    for (const auto& damage : cases)
    {
        SCOPED_TRACE (damage.name);
        auto chunk = good;
        damage.apply (chunk);

        start();
        restore (*plugin, chunk);

        EXPECT_TRUE (valuesAreSound (*plugin));
        EXPECT_EQ (circuitValues (*plugin), damage.applied ? savedValues : startValues);
    }
}

// A finding of the state fuzzer: text that is not UTF-8 (0xC1 starts an
// overlong form). It used to be accepted and then change at every save and
// restore; it must be refused.
TEST_F (DamagedState, TextThatIsNotUtf8IsRefused)
{
    const juce::String finding = "VkMyId4AAAA8P3htbCB2ZXJzaW9uPSIxLjAiIGVuY29kaW5nPSJVVEYtOCI/PiA8UEFSQU1FVEVSUz48UEFSQU0gaWQ9ImRyaXZlIiB2YWx1ZT0iMDUwLjAiLz48UEFSIMGyaWQ9ImlucHV0IiBlPSIyNC4wIi8+PFBBUkFNIGlkPUx0b25lIiB2dWw0MDAwMDE4NzVQQVJBTUVURVJTPjxQQVJBTSBpZD0iZHJpdmUiIHZhbHVlPSIxMDAuMCIvPjxQQVJBTSBpZD0iaW5wTXV0IiB2YWwyNThlYT0iMC4wIi8+PC9QQVJBTUVURVJTPgA=";
    juce::MemoryOutputStream chunk;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (chunk, finding));

    start();
    const auto before = componentState (*plugin);
    sorvane::host::setComponentState (*plugin, chunk.getData(), chunk.getDataSize());

    EXPECT_EQ (circuitValues (*plugin), startValues);
    EXPECT_EQ (componentState (*plugin), before);
}

// Thousands of damaged chunks made from real saved states: bit flips
// anywhere and aimed at the trailer, forged length fields (the trailer's and
// ours), cuts, and random bytes with and without a sound trailer. No crash,
// no hang, every value a host can read stays sound, and what the chunk left
// saves and restores like any other state.
TEST_F (DamagedState, ThousandsOfDamagedChunksNeverTakeTheHostDown)
{
    const auto saved = savedStates();
    auto spare = loadSorvane();
    ASSERT_NE (spare, nullptr);
    std::mt19937_64 random (20261213);
    auto below = [&random] (size_t n) { return (size_t) (random() % std::max<size_t> (n, 1)); };

    enum Kind { flips, trailerFlips, forgedTrailerLength, forgedOurLength, cut, randomBytes, randomWithTrailer, numKinds };
    const char* const kindNames[] { "bit flips", "trailer flips", "trailer length", "our length", "cuts",
                                    "random bytes", "random bytes + trailer" };

    constexpr int chunksPerKind = 600;
    int changed = 0, unchanged = 0;
    double slowestSeconds = 0;
    std::string slowest;
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    plugin->prepareToPlay (48000.0, 512);

    for (int kind = 0; kind < numKinds; ++kind)
    {
        for (int n = 0; n < chunksPerKind; ++n)
        {
            auto chunk = saved[below (saved.size())];
            const auto trailerStart = trailerLengthOffset (chunk) - 8 - trailerLength (chunk);

            switch (kind)
            {
                case flips:
                    for (auto i = 1 + below (8); i > 0; --i)
                        chunk[below (chunk.size())] ^= (unsigned char) (1u << below (8));
                    break;

                case trailerFlips:
                    for (auto i = 1 + below (4); i > 0; --i)
                        chunk[trailerStart + below (chunk.size() - trailerStart)] ^= (unsigned char) (1u << below (8));
                    break;

                case forgedTrailerLength:
                    forgeTrailerLength (chunk, below (4) == 0 ? (juce::uint64) random()
                                                              : (juce::uint64) below (chunk.size() + 64));
                    break;

                case forgedOurLength:
                {
                    const auto length = below (2) == 0 ? (juce::uint32) random() : (juce::uint32) below (chunk.size() + 64);
                    std::memcpy (chunk.data() + 4, &length, 4);
                    break;
                }

                case cut:
                    if (below (2) == 0)
                        chunk.resize (below (chunk.size()));
                    else
                    {
                        const auto from = below (chunk.size());
                        chunk.erase (chunk.begin() + (long) from, chunk.begin() + (long) (from + below (chunk.size() - from)));
                    }
                    break;

                case randomBytes:
                case randomWithTrailer:
                {
                    Bytes noise (below (600));

                    for (auto& b : noise)
                        b = (unsigned char) random();

                    if (kind == randomWithTrailer)
                        noise.insert (noise.end(), chunk.begin() + (long) trailerStart, chunk.end());

                    chunk = noise;
                    break;
                }

                default: break;
            }

            start();
            const auto began = Clock::now();
            restore (*plugin, chunk);
            const auto seconds = std::chrono::duration<double> (Clock::now() - began).count();

            if (seconds > slowestSeconds)
            {
                slowestSeconds = seconds;
                slowest = std::string (kindNames[kind]) + " #" + std::to_string (n);
            }

            ASSERT_TRUE (valuesAreSound (*plugin)) << kindNames[kind] << " #" << n;

            if (circuitValues (*plugin) == startValues && bypassValue (*plugin) == 0.0f)
                ++unchanged;
            else
                ++changed;

            // Whatever the chunk left is a state like any other: saved and
            // restored elsewhere, it gives the same values.
            restore (*spare, componentState (*plugin));
            ASSERT_EQ (circuitValues (*spare), circuitValues (*plugin)) << kindNames[kind] << " #" << n;
            ASSERT_EQ (bypassValue (*spare), bypassValue (*plugin)) << kindNames[kind] << " #" << n;

            // Now and then a block of audio on what the chunk left.
            if (n % 50 == 0)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        audio.setSample (ch, i, 0.5f * std::sin (0.07f * (float) i));

                plugin->processBlock (audio, midi);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        ASSERT_TRUE (std::isfinite (audio.getSample (ch, i)) && std::abs (audio.getSample (ch, i)) <= 1.0f);
            }
        }
    }

    // A restore is a few XML and base64 passes over a few hundred bytes; a
    // second means the wrapper or our parser went round on a damaged count.
    EXPECT_LT (slowestSeconds, 1.0) << "slowest: " << slowest;
    EXPECT_GT (changed, 0);
    EXPECT_GT (unchanged, 0);

    std::cout << "[ chunks ] " << numKinds * chunksPerKind << " damaged chunks restored: " << changed
              << " changed the settings, " << unchanged << " left them as they were; slowest restore "
              << slowestSeconds * 1000.0 << " ms (" << slowest << ")" << std::endl;
}

#if ! defined (_WIN32)
//==============================================================================
// Sorvane.lv2

using namespace lv2test;

TEST (Lv2State, SessionRestoresWhatItsControlsShow)
{
    // The host keeps the controls: a session restores to what they show, as
    // a host restores it (the port values, then the plug-in's state), whether
    // the plug-in ran before it was saved or never did (a template, a
    // deactivated plug-in, a session built by a script). Nothing in the
    // plug-in's own state may compete with them.
    const auto world = bundleWorld();
    ASSERT_NE (world, nullptr);

    Settings settings;
    settings[param::drive] = 90.0f;
    settings[param::mix] = 100.0f;
    settings[param::output] = -3.5f;

    for (const auto ranBeforeSaving : { false, true })
    {
        SCOPED_TRACE (ranBeforeSaving ? "ran before saving" : "never ran");
        const TemporaryFolder folder (ranBeforeSaving ? "session-ran" : "session-idle");
        std::string error;

        const auto original = startLv2 (*world, 48000.0, 512);
        ASSERT_NE (original, nullptr);
        apply (*original, settings);

        if (ranBeforeSaving)
            exchangeMessages (*original);

        Lv2State saved;
        ASSERT_TRUE (original->saveState (saved, error)) << error;
        EXPECT_TRUE (saved.empty()) << "the state holds something beside the controls";
        ASSERT_TRUE (original->saveStateFiles (folder.path.string(), "state.ttl", error)) << error;

        const auto restored = startLv2 (*world, 48000.0, 512);
        ASSERT_NE (restored, nullptr);
        ASSERT_TRUE (restored->restoreStateFile ((folder.path / "state.ttl").string(), error)) << error;
        EXPECT_EQ (restored->value ("drive"), 90.0f);
        EXPECT_TRUE (playsSettings (*world, *restored, settings));
    }
}

TEST (Lv2State, DamagedStateIsRefusedOrHarmless)
{
    const auto world = bundleWorld();
    ASSERT_NE (world, nullptr);

    const Settings before { 33.0f, 44.0f, -6.0f, 77.0f, 3.0f };

    // A good state to damage, of the one kind that carries values: a 1.3.0
    // session's, with other settings than `before`.
    Settings other;
    other[param::drive] = 10.0f;
    other[param::output] = -12.0f;
    const auto good = legacyState (other);

    const std::string text (good.front().value.begin(), good.front().value.end() - 1);
    const auto dot = text.find ('.');
    ASSERT_NE (dot, std::string::npos);
    const auto body = text.substr (dot + 1);

    const auto asString = [&] (const std::string& s)
    {
        auto property = good.front();
        property.value.assign (s.begin(), s.end());
        property.value.push_back (0);
        return Lv2State { property };
    };

    std::string randomBytes;
    juce::Random random (99);

    for (int i = 0; i < 300; ++i)
        randomBytes += (char) random.nextInt (256);

    std::string notBase64 = text;

    for (size_t i = dot + 1; i < notBase64.size(); i += 3)
        notBase64[i] = "!*~ @\"#"[i % 7];

    auto ofAnotherType = asString (text);
    ofAnotherType.front().type = "http://lv2plug.in/ns/ext/atom#Int";

    auto unterminated = asString (text);
    unterminated.front().value.pop_back();

    enum class Outcome
    {
        refused,    // the plug-in says no, and nothing changes
        harmless    // refused or taken: no crash, everything finite and in range
    };

    struct Case
    {
        const char* name;
        Lv2State state;
        Outcome outcome;
    };

    const Case cases[] {
        { "size prefix far beyond the text",      asString ("999999999." + body),            Outcome::refused },
        { "size prefix of 2^31",                  asString ("2147483648." + body),           Outcome::refused },
        { "size prefix past 64 bits",             asString ("99999999999999999999." + body), Outcome::refused },
        { "negative size prefix",                 asString ("-4096." + body),                Outcome::refused },
        { "size prefix that is no number",        asString ("12a4." + body),                 Outcome::refused },
        { "no size prefix",                       asString (body),                           Outcome::refused },
        { "size prefix alone",                    asString (text.substr (0, dot + 1)),       Outcome::refused },
        { "empty string",                         asString (""),                             Outcome::refused },
        { "value of another type",                ofAnotherType,                             Outcome::refused },
        { "truncated to half",                    asString (text.substr (0, text.size() / 2)), Outcome::harmless },
        { "last character cut off",               asString (text.substr (0, text.size() - 1)), Outcome::harmless },
        { "characters outside base64",            asString (notBase64),                      Outcome::harmless },
        { "random bytes",                         asString (randomBytes),                    Outcome::harmless },
        { "random bytes behind a fitting prefix", asString ("200." + randomBytes),           Outcome::harmless },
        { "without its terminating zero",         unterminated,                              Outcome::harmless },
    };

    const auto input = makeSignal (stress::Signal::noise, 48000.0, 2, 0.05, 13);
    const BlockPattern blocks { "512", 512, { 512 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto plugin = startLv2 (*world, 48000.0, 512);
        ASSERT_NE (plugin, nullptr);
        apply (*plugin, before);
        exchangeMessages (*plugin);

        std::string error;
        const auto taken = plugin->restoreState (c.state, error);

        if (c.outcome == Outcome::refused)
            EXPECT_FALSE (taken) << "the damaged state was taken";

        const auto output = renderLv2 (*plugin, input, blocks, { std::nullopt, std::nullopt });
        const auto checked = audit (output);
        EXPECT_TRUE (checked.passed()) << checked.describe();

        if (! taken)
            EXPECT_TRUE (playsSettings (*world, *plugin, before));

        // And the instance takes a good state afterwards, over its controls.
        ASSERT_TRUE (plugin->restoreState (good, error)) << error;
        EXPECT_TRUE (playsSettings (*world, *plugin, other));
    }

    // A state with nothing in it, as this version saves: the controls play.
    const auto plugin = startLv2 (*world, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    apply (*plugin, before);
    std::string error;
    EXPECT_TRUE (plugin->restoreState (Lv2State {}, error)) << error;
    EXPECT_TRUE (playsSettings (*world, *plugin, before));
}

TEST (Lv2State, SessionSavedWithTheJuceWrapperBundleRestores)
{
    // Saved from the 1.3.0 bundle (tests/host/fixtures/README.md). Restored
    // as a host opens the session, into an instance whose ports stand at
    // their defaults, as the session holds no values for them.
    const auto fixture = fs::path (SORVANE_LV2_FIXTURES) / "session-1.3.0" / "state.ttl";
    Settings saved { 73.5f, 41.0f, -2.25f, 88.0f, 1.5f };

    const auto world = bundleWorld();
    ASSERT_NE (world, nullptr);
    std::string error;

    const auto restored = startLv2 (*world, 48000.0, 512);
    ASSERT_NE (restored, nullptr);
    ASSERT_TRUE (restored->restoreStateFile (fixture.string(), error)) << error;
    EXPECT_TRUE (playsSettings (*world, *restored, saved));

    // The state stands against the host's controls until it moves one; that
    // one then plays as the host sets it.
    exchangeMessages (*restored);
    EXPECT_TRUE (playsSettings (*world, *restored, saved));
    restored->setValue ("tone", 12.0f);
    exchangeMessages (*restored);
    saved[param::tone] = 12.0f;
    EXPECT_TRUE (playsSettings (*world, *restored, saved));

    // Saved again, as the user saves the session without touching the other
    // controls (which the host still shows at their defaults): the restored
    // values the controls do not show survive in the state.
    const TemporaryFolder folder ("resaved");
    ASSERT_TRUE (restored->saveStateFiles (folder.path.string(), "state.ttl", error)) << error;
    const auto reopened = startLv2 (*world, 48000.0, 512);
    ASSERT_NE (reopened, nullptr);
    ASSERT_TRUE (reopened->restoreStateFile ((folder.path / "state.ttl").string(), error)) << error;
    EXPECT_TRUE (playsSettings (*world, *reopened, saved));

    // Once the host has moved every control, the state holds nothing.
    for (size_t i = 0; i < parameterInfos.size(); ++i)
        reopened->setValue (parameterInfos[i].id, saved[i] + 1.0f);

    exchangeMessages (*reopened);
    Lv2State state;
    ASSERT_TRUE (reopened->saveState (state, error)) << error;
    EXPECT_TRUE (state.empty());
}

TEST (Lv2State, NeedsUridMapAndSaysSo)
{
    // A host without urid:map cannot name a state's properties: the plug-in
    // has nothing to save then (its controls are the host's), and says it
    // cannot read a 1.3.0 state, and runs on.
    const auto world = bundleWorld();
    ASSERT_NE (world, nullptr);
    const auto plugin = startLv2 (*world, 48000.0, 512, sorvaneUri, Lv2FeatureSet::none);
    ASSERT_NE (plugin, nullptr);

    Lv2State state;
    std::string error;
    EXPECT_TRUE (plugin->saveState (state, error)) << error;
    EXPECT_TRUE (state.empty());
    EXPECT_FALSE (plugin->restoreState (legacyState (Settings {}), error));
    EXPECT_NE (error.find ("missing feature"), std::string::npos) << error;
    exchangeMessages (*plugin);
}
#endif

// sorvane-figures: measures what the built Sorvane.vst3 does and draws the
// README's figures from it. It loads the bundle from disk as a host does and
// feeds it test material made here, always the same samples.
//
//   sorvane-figures --plugin Sorvane.vst3 --figures docs/
//   sorvane-figures --plugin Sorvane.vst3 --presets
//   sorvane-figures --plugin Sorvane.vst3 --try 60/80/0/50/0 --try ...
//   sorvane-figures --write-material DIR

#include "Analysis.h"
#include "Charts.h"
#include "Exciter.h"
#include "Material.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace sorvane::figures
{
    namespace
    {
        // The test tone sits at 1 kHz, so harmonic h falls at h kHz, which is what the series
        // labels print.
        constexpr double sineHz = 1000.0;
        // An amplitude of 10^(-12/20), about 0.251.
        constexpr double sineDecibels = -12.0;
        constexpr double sineRate = 48000.0;
        // 2 s at 48 kHz is 96,000 samples.
        constexpr double sineSeconds = 2.0;

        // Adds a plus sign to non-negative values, e.g. 2.34 gives "+2.3" and -0.04 gives "-0.0".
        // The startsWithChar check keeps a negative zero, which compares >= 0 but may print with a
        // minus, from getting both signs.
        juce::String signedDecibels (double decibels, int places = 1)
        {
            const auto text = juce::String (decibels, places);
            return decibels >= 0.0 && ! text.startsWithChar ('-') ? "+" + text : text;
        }

        // Linear search that returns the first clip with this key, or nullptr. The pointer refers
        // into the vector, so it is only valid while that vector lives.
        const Material* findMaterial (const std::vector<Material>& materials, const juce::String& key)
        {
            for (const auto& material : materials)
                if (material.key == key)
                    return &material;

            return nullptr;
        }

        juce::String ordinal (int n)
        {
            // Only 2 and 3 get their own suffix; all others get "th". That is enough for the
            // harmonic numbers the sweep labels.
            return juce::String (n) + (n == 2 ? "nd" : n == 3 ? "rd" : "th");
        }

        //==============================================================================
        // Level changes of one setting on one clip.
        Measurement changeOn (Exciter& exciter, const Material& material, const Settings& settings, juce::String& error)
        {
            const auto processed = exciter.process (material.audio, material.sampleRate, settings);

            // An empty buffer is how Exciter::process reports that the instance did not load.
            if (processed.getNumSamples() == 0)
            {
                error = exciter.getError();
                return {};
            }

            return measure (processed, material.sampleRate).minus (measure (material.audio, material.sampleRate));
        }

        juce::String changeColumns (const Measurement& change)
        {
            juce::String text;

            // The order must match changeHeader: band 0 is 0.5-2k, then presence 2-5k, air 5-20k,
            // top 10-20k, RMS, K-weighted loudness and sample peak. Each value is led by " | ", so
            // callers close the row with " |".
            for (auto value : { change.band[0], change.band[presenceBand], change.band[airBand], change.band[topBand], change.rms,
                                change.loudness, change.peak })
                text << " | " << signedDecibels (value);

            return text;
        }

        // The header and the rule both have seven columns, one for each value changeColumns
        // writes.
        const char* changeHeader = " | 0.5-2k | 2-5k | 5-20k | 10-20k | RMS | K-wtd | peak";
        const char* changeRule   = "|---:|---:|---:|---:|---:|---:|---:";

        // Each factory preset on the demo clip and on the material the preset
        // table gives it.
        int printPresetTable (Exciter& exciter)
        {
            const auto materials = makeMaterials();
            // error is only written when a render fails, and that failure ends the loop. So a
            // non-empty error always belongs to the call just made.
            juce::String error;

            std::cout << "Level changes in dB (processed minus dry): bands from the long-term spectrum, RMS and K-weighted level over the whole clip, sample peak.\n\n"
                      << "| Preset | Drive/Tone/Input/Mix/Output | Clip" << changeHeader << " |\n"
                      << "|---|---|---" << changeRule << " |\n";

            for (const auto& preset : factoryPresets)
            {
                const auto settings = Settings::of (preset);

                // Each preset gets two rows: first the shared demo clip, then the clip named by
                // the preset's own material.
                for (const auto& key : { juce::String ("demo"), juce::String (preset.material) })
                {
                    const auto* material = findMaterial (materials, key);

                    // A preset that names a clip makeMaterials() doesn't produce stops the whole
                    // table with exit code 1.
                    if (material == nullptr)
                    {
                        std::cerr << "sorvane-figures: the preset table measures " << preset.name << " on \"" << key
                                  << "\", a clip this tool does not make" << std::endl;
                        return 1;
                    }

                    const auto change = changeOn (exciter, *material, settings, error);

                    if (error.isNotEmpty())
                    {
                        std::cerr << "sorvane-figures: " << error << std::endl;
                        return 1;
                    }

                    // The name and settings are printed only on the demo row. The second row
                    // leaves them blank, so each preset's pair reads as one group.
                    std::cout << "| " << (key == "demo" ? juce::String (preset.name) : juce::String())
                              << " | " << (key == "demo" ? tools::compact (settings) : juce::String())
                              << " | " << key << changeColumns (change) << " |\n";
                }
            }

            std::cout << "\nClips:\n";

            // A legend of the clips with their dry RMS and 5-20 kHz band level, which gives a
            // sense of scale for the changes above.
            for (const auto& material : materials)
            {
                const auto level = measure (material.audio, material.sampleRate);
                std::cout << "  " << material.key.paddedRight (' ', 10) << " " << material.description << " (RMS "
                          << juce::String (level.rms, 1) << " dBFS, 5-20 kHz " << juce::String (level.band[airBand], 1) << " dB)\n";
            }

            return 0;
        }

        // Candidate settings on every clip.
        int printTrials (Exciter& exciter, const juce::Array<Settings>& trials, const juce::StringArray& clips)
        {
            // Every trial is run on every clip it passes. An empty clips list means no filter, and
            // a key that matches no clip simply selects nothing.
            const auto materials = makeMaterials();
            juce::String error;
            std::cout << "| Settings | Clip" << changeHeader << " |\n|---|---" << changeRule << " |\n";

            for (const auto& settings : trials)
                for (const auto& material : materials)
                {
                    // Skips a clip only when a filter was given and the clip's key isn't in it.
                    if (! clips.isEmpty() && ! clips.contains (material.key))
                        continue;

                    const auto change = changeOn (exciter, material, settings, error);

                    if (error.isNotEmpty())
                    {
                        std::cerr << "sorvane-figures: " << error << std::endl;
                        return 1;
                    }

                    std::cout << "| " << tools::compact (settings) << " | " << material.key << changeColumns (change) << " |\n";
                }

            return 0;
        }

        //==============================================================================
        // A steady sine, faded in over 10 ms.
        juce::AudioBuffer<float> makeSine()
        {
            juce::AudioBuffer<float> sine (1, (int) (sineSeconds * sineRate));
            const auto amplitude = std::pow (10.0, sineDecibels / 20.0);

            for (int i = 0; i < sine.getNumSamples(); ++i)
            {
                // A linear ramp from 0 to 1 over the first 480 samples, which is 10 ms at 48 kHz,
                // and then full amplitude.
                const auto fade = juce::jmin (1.0, i / (0.010 * sineRate));
                sine.setSample (0, i, (float) (amplitude * fade * std::sin (juce::MathConstants<double>::twoPi * sineHz * i / sineRate)));
            }

            return sine;
        }

        // Harmonics 2 to 7 against the fundamental, as one setting sweeps.
        bool sweepHarmonics (Exciter& exciter, std::size_t swept, const Settings& base, LineChart& chart)
        {
            const auto sine = makeSine();
            // Six colours, indexed by h - 2, one for each harmonic from 2 to 7.
            const juce::Colour colours[] { juce::Colour (0xff0072b2), juce::Colour (0xffd55e00), juce::Colour (0xff009e73),
                                           juce::Colour (0xffcc79a7), juce::Colour (0xffe69f00), juce::Colour (0xff56b4e9) };

            // One series per harmonic, labelled e.g. "3rd (3 kHz)" for h = 3. Even harmonics are
            // dashed. Series h sits at index h - 2, which the loop below relies on.
            for (int h = 2; h <= maxHarmonic; ++h)
                chart.series.push_back ({ ordinal (h) + " (" + juce::String (h) + " kHz)", colours[h - 2], h % 2 == 0, {}, {} });

            std::cout << "\n" << chart.title << " (dB relative to the fundamental; fundamental in dBFS)\n  value   fund";

            for (int h = 2; h <= maxHarmonic; ++h)
                std::cout << "    H" << h;

            std::cout << "\n";

            // 21 renders, each with the swept parameter at 0, 5, ... 100, and each through a fresh
            // instance.
            for (int step = 0; step <= 20; ++step)
            {
                auto settings = base;
                settings[swept] = (float) step * 5.0f;
                const auto processed = exciter.process (sine, sineRate, settings);

                // Returns false without writing a figure. drawFigures then reports the exciter's
                // error.
                if (processed.getNumSamples() == 0)
                    return false;

                // The levels are indexed by harmonic number on channel 0, with levels[1] the
                // fundamental in dBFS. The plotted value is relative: H2 at -70 dBFS against a -12
                // dBFS fundamental plots as -58.
                const auto levels = harmonicLevels (processed, 0, sineRate, sineHz);
                std::printf ("  %5.0f %6.1f", (double) settings[swept], levels[1]);

                for (int h = 2; h <= maxHarmonic; ++h)
                {
                    auto& series = chart.series[(size_t) h - 2];
                    series.x.push_back (settings[swept]);
                    series.y.push_back (levels[(size_t) h] - levels[1]);
                    std::printf (" %6.1f", levels[(size_t) h] - levels[1]);
                }

                std::printf ("\n");
            }

            // Flushes the printf rows so the table is out before any later output or error.
            std::fflush (stdout);
            return true;
        }

        // Shared layout for both harmonic sweeps; only the title, x label and the text naming the
        // held settings differ. The x axis keeps LineChart's 0 to 100 in steps of 10, which
        // matches the sweep.
        LineChart harmonicChart (const juce::String& title, const juce::String& xLabel, const juce::String& held)
        {
            LineChart chart;
            chart.title = title;
            chart.subtitle = "1 kHz sine at " + juce::String ((int) sineDecibels) + " dBFS, 48 kHz, through the built Sorvane.vst3. "
                             + held + ". Mix at 100 % so the added harmonics show at their fullest.";
            chart.xLabel = xLabel;
            chart.yLabel = "Level relative to the fundamental (dB)";
            // No unit suffix, since the x label already says "(%)".
            chart.xUnitSuffix = "";
            // The axis goes down to -160 dB so the float noise floor near -150 dB, which the
            // footnote mentions, stays inside the plot.
            chart.yMin = -160.0;
            chart.yMax = 0.0;
            chart.legendTitle = "Harmonic";
            chart.footnote = "Each point: Blackman-Harris window, 65,536-point FFT over the last 1.37 s of a 2 s render, power summed over "
                             "the window's main lobe. Near -150 dB the curves reach the floor of the plug-in's 32-bit float audio.";
            return chart;
        }

        //==============================================================================
        // The demo clip before and after each factory preset.
        bool drawPresetSpectra (Exciter& exciter, const juce::File& file)
        {
            const auto demo = makeDemoMaterial();
            // The dry spectrum is computed once and used as every panel's "before" curve.
            const auto dryLevels = averageSpectrum (demo.audio);
            const auto dryMeasure = measure (demo.audio, demo.sampleRate);
            constexpr double fraction = 1.0 / 6.0;
            // The dry and processed curves are both smoothed with the same fraction, range and
            // count, so they line up point for point.
            const auto dry = smoothSpectrum (dryLevels, demo.sampleRate, fraction, 50.0, 20000.0, 400);

            SpectrumGrid grid;
            grid.title = "The factory presets on the demo clip";
            grid.subtitle = "Long-term spectrum of the dull demo clip (strummed chords rolled off above 3 kHz, 44.1 kHz) before and after "
                            "each preset, 1/6-octave smoothed. Under each name: level change above 5 kHz and in RMS.";
            grid.beforeLabel = "Demo clip, dry";
            grid.afterLabel = "Through the preset";

            // Starts below any level a curve can reach and becomes the highest point of any
            // processed curve.
            auto loudest = -200.0;

            for (const auto& preset : factoryPresets)
            {
                const auto processed = exciter.process (demo.audio, demo.sampleRate, Settings::of (preset));

                if (processed.getNumSamples() == 0)
                    return false;

                const auto change = measure (processed, demo.sampleRate).minus (dryMeasure);
                SpectrumPanel panel;
                panel.title = preset.name;
                panel.note = "5-20 kHz " + signedDecibels (change.band[airBand]) + " dB, RMS " + signedDecibels (change.rms) + " dB";
                panel.before = dry;
                panel.after = smoothSpectrum (averageSpectrum (processed), demo.sampleRate, fraction, 50.0, 20000.0, 400);

                for (auto level : panel.after.decibels)
                    loudest = juce::jmax (loudest, level);

                grid.panels.push_back (std::move (panel));
            }

            // The top is the next multiple of 10 at least 1 dB above the loudest point. For
            // example, -23.4 becomes ceil(-2.24) * 10 = -20, and -20.5 becomes -10.
            grid.topDecibels = 10.0 * std::ceil ((loudest + 1.0) / 10.0);
            // Every panel shows a fixed 100 dB range below that top.
            grid.bottomDecibels = grid.topDecibels - 100.0;
            return writePng (drawSpectrumGrid (grid), file);
        }

        int drawFigures (Exciter& exciter, const juce::File& folder)
        {
            if (! folder.isDirectory() && ! folder.createDirectory())
            {
                std::cerr << "sorvane-figures: cannot make " << folder.getFullPathName() << std::endl;
                return 1;
            }

            // Both sweeps start from the default settings with Mix at 100 %. Each sweep changes
            // only its own parameter.
            const Settings defaults;
            auto drive = harmonicChart ("Harmonics against Drive", "Drive (%)", "Tone 80 % (default), Input 0 dB, Output 0 dB");
            auto tone = harmonicChart ("Harmonics against Tone", "Tone (%)", "Drive 60 % (default), Input 0 dB, Output 0 dB");
            auto withMix = defaults;
            withMix[parameterIndex::mix] = 100.0f;

            // The && chain stops at the first failure: the drive sweep and its PNG, then the tone
            // sweep and its PNG, then the preset spectra. Figures already written stay on disk.
            const auto drawn = sweepHarmonics (exciter, parameterIndex::drive, withMix, drive)
                            && writePng (drawLineChart (drive), folder.getChildFile ("harmonics-vs-drive.png"))
                            && sweepHarmonics (exciter, parameterIndex::tone, withMix, tone)
                            && writePng (drawLineChart (tone), folder.getChildFile ("harmonics-vs-tone.png"))
                            && drawPresetSpectra (exciter, folder.getChildFile ("preset-spectra.png"));

            if (! drawn)
            {
                // If the exciter has an error, that is the cause shown. Otherwise the failure is
                // taken to be a file write.
                std::cerr << "sorvane-figures: " << (exciter.getError().isNotEmpty() ? exciter.getError() : "cannot write a figure in " + folder.getFullPathName()) << std::endl;
                return 1;
            }

            for (auto name : { "harmonics-vs-drive.png", "harmonics-vs-tone.png", "preset-spectra.png" })
                std::cout << "Figure  " << folder.getChildFile (name).getFullPathName() << "\n";

            return 0;
        }

        int writeMaterial (const juce::File& folder)
        {
            if (! folder.isDirectory() && ! folder.createDirectory())
            {
                std::cerr << "sorvane-figures: cannot make " << folder.getFullPathName() << std::endl;
                return 1;
            }

            juce::WavAudioFormat wav;

            for (const auto& material : makeMaterials())
            {
                const auto file = folder.getChildFile (material.key + ".wav");
                // juce::FileOutputStream keeps an existing file's contents and writes after them,
                // so any old WAV is removed first.
                file.deleteFile();
                // A 24-bit WAV at the clip's own rate and channel count, with no metadata.
                std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), material.sampleRate,
                                                                                      (unsigned int) material.audio.getNumChannels(), 24, {}, 0));

                if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (material.audio, 0, material.audio.getNumSamples()))
                {
                    std::cerr << "sorvane-figures: cannot write " << file.getFullPathName() << std::endl;
                    return 1;
                }

                std::cout << file.getFullPathName() << "  " << material.description << "\n";
            }

            return 0;
        }

        bool parseSettings (const juce::String& text, Settings& settings)
        {
            // Splits on '/'. "60/80/0/50/0" gives five fields, while "60/80/0/50" fails the count
            // check below.
            const auto fields = juce::StringArray::fromTokens (text, "/", "");

            if (fields.size() != (int) numParameters)
                return false;

            for (int i = 0; i < fields.size(); ++i)
            {
                // Each trimmed field must be non-empty and contain only digits, signs and a point,
                // so "x" or a blank between two slashes is rejected. No range check is made here.
                if (! fields[i].trim().containsOnly ("-+.0123456789") || fields[i].trim().isEmpty())
                    return false;

                settings[(std::size_t) i] = fields[i].trim().getFloatValue();
            }

            return true;
        }

        const char* usage =
            "usage: sorvane-figures [--plugin BUNDLE] [--figures DIR] [--presets] [--try D/T/I/M/O ...] [--clips KEY,...]\n"
            "                       [--write-material DIR]\n"
            "  --plugin BUNDLE       the Sorvane.vst3 to measure (needed for everything but --write-material)\n"
            "  --figures DIR         draw harmonics-vs-drive.png, harmonics-vs-tone.png and preset-spectra.png into DIR\n"
            "  --presets             measure each factory preset on the demo clip and on the clip it is meant for\n"
            "  --try D/T/I/M/O       measure these settings (drive, tone, input, mix, output) on every clip; repeatable\n"
            "  --clips KEY,...       with --try: only these clips (vocal, speech, guitar, drums, overheads, bass, pads,\n"
            "                        mix, dull-mix, demo)\n"
            "  --write-material DIR  write the test clips as WAV files, to listen to\n";
    }
}

// Each task can stop the run. The exit codes are 2 for usage, 4 when the plug-in won't load, and 1
// for a failure during a task.
int main (int argc, char* argv[])
{
    using namespace sorvane::figures;

    std::string pluginPath, figuresPath, materialPath, clipList;
    std::vector<std::string> trialTexts;
    bool presets = false;

    // Any misuse, --help included, is answered with the usage text and code 2.
    const auto misuse = []
    {
        std::cerr << usage;
        return 2;
    };

    CLI::App app;
    // Called with no arguments, this removes CLI11's default help flag. --help then fails to parse
    // and ends in misuse().
    app.set_help_flag();
    // If an option is repeated, its last value wins. --try overrides this below to keep every
    // value.
    app.option_defaults()->multi_option_policy (CLI::MultiOptionPolicy::TakeLast);
    const auto* pluginOption = app.add_option ("--plugin", pluginPath);
    const auto* figuresOption = app.add_option ("--figures", figuresPath);
    const auto* materialOption = app.add_option ("--write-material", materialPath);
    app.add_option ("--clips", clipList);
    // Rejects a value given to the flag, such as --presets=false.
    app.add_flag ("--presets", presets)->disable_flag_override();

    // Repeatable, one setting each time: a second value after it is a stray argument.
    app.add_option ("--try", trialTexts)->expected (1)->allow_extra_args (false)->multi_option_policy (CLI::MultiOptionPolicy::TakeAll);

    try
    {
        app.parse (argc, argv);
    }
    catch (const CLI::ParseError&)
    {
        return misuse();
    }

    juce::Array<Settings> trials;

    // One bad --try value rejects the whole command line before anything runs.
    for (const auto& text : trialTexts)
    {
        Settings settings;

        if (! parseSettings (text, settings))
            return misuse();

        trials.add (settings);
    }

    const auto fileFrom = [] (const CLI::Option* option, const std::string& path)
    {
        // A relative path is resolved from the working directory. An option that wasn't given
        // yields the default juce::File, which the checks below treat as "not asked for".
        return option->count() > 0 ? juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (path.c_str()))
                                   : juce::File();
    };

    const auto plugin = fileFrom (pluginOption, pluginPath);
    const auto figures = fileFrom (figuresOption, figuresPath);
    const auto materialFolder = fileFrom (materialOption, materialPath);
    // An empty --clips yields an empty array, which printTrials takes to mean every clip.
    const auto clips = juce::StringArray::fromTokens (juce::String::fromUTF8 (clipList.c_str()), ",", "");

    // Any of figures, presets or trials needs the plug-in; writing material alone does not.
    const auto measures = figures != juce::File() || presets || ! trials.isEmpty();

    // Exits with misuse if there is nothing to do, or if a measurement was asked for without
    // --plugin.
    if ((! measures && materialFolder == juce::File()) || (measures && plugin == juce::File()))
        return misuse();

    // The material is written before the plug-in is loaded, so --write-material works without one.
    if (materialFolder != juce::File())
        if (const auto result = writeMaterial (materialFolder); result != 0)
            return result;

    if (! measures)
        return 0;

    // JUCE's VST3 hosting runs on a message thread; this one is it.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    Exciter exciter (plugin);

    if (exciter.getError().isNotEmpty())
    {
        std::cerr << "sorvane-figures: " << exciter.getError() << std::endl;
        return 4;
    }

    // The tasks run in this order: trials, then the preset table, then the figures. The first
    // failure ends the run with its code.
    if (! trials.isEmpty())
        if (const auto result = printTrials (exciter, trials, clips); result != 0)
            return result;

    if (presets)
        if (const auto result = printPresetTable (exciter); result != 0)
            return result;

    if (figures != juce::File())
        return drawFigures (exciter, figures);

    return 0;
}

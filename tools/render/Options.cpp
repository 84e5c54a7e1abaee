#include "Options.h"

#include "Presets.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace sorvane::render
{
    namespace
    {
        // The shortest text that shows a range end as typed: "100", "-24", "0.5".
        juce::String formatNumber (double value)
        {
            auto text = juce::String (value, 6);

            if (text.containsChar ('.'))
                text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");

            return text;
        }

        // A whole, finite number and nothing else ("12", "-3.5", "1e2").
        bool readNumber (const juce::String& text, double& value)
        {
            const auto utf8 = text.trim().toStdString();

            if (utf8.empty())
                return false;

            errno = 0;
            char* end = nullptr;
            value = std::strtod (utf8.c_str(), &end);
            return errno == 0 && end != nullptr && *end == '\0' && std::isfinite (value);
        }

        bool checkedValue (const juce::String& option, const juce::String& text,
                           double start, double end, double& value, juce::String& error)
        {
            if (! readNumber (text, value))
            {
                error = option + " expects a number (got '" + text + "')";
                return false;
            }

            if (value < start || value > end)
            {
                error = option + " must be between " + formatNumber (start) + " and " + formatNumber (end)
                      + " (got " + text.trim() + ")";
                return false;
            }

            return true;
        }

        // The batch's file arguments: every positional argument is an INPUT,
        // written to --output-dir under its own name.
        bool checkBatch (const juce::StringArray& positional, Options& options, juce::String& error)
        {
            if (positional.isEmpty())
            {
                error = "missing INPUT files for --output-dir (see --help)";
                return false;
            }

            if (options.spectrum != juce::File())
            {
                error = "--spectrum draws one file's chart: it does not go with --output-dir";
                return false;
            }

            if (options.writeFloat)
            {
                error = "--float does not go with --output-dir: each file there keeps its input's format and bit depth";
                return false;
            }

            const auto cwd = juce::File::getCurrentWorkingDirectory();

            for (const auto& arg : positional)
            {
                const auto input = cwd.getChildFile (arg);
                const auto output = options.outputDir.getChildFile (input.getFileName());

                for (const auto& earlier : options.inputs)
                {
                    if (earlier.getFileName() == input.getFileName())
                    {
                        error = earlier == input ? "INPUT " + arg + " is given twice"
                                                 : "two INPUT files are named " + input.getFileName()
                                                     + ": in --output-dir one would overwrite the other";
                        return false;
                    }
                }

                if (output == input)
                {
                    error = "INPUT " + arg + " is in --output-dir itself: its output would overwrite it";
                    return false;
                }

                options.inputs.add (input);
            }

            return true;
        }

        const ParameterInfo* findParameterOption (const juce::String& name)
        {
            for (const auto& info : parameterInfos)
                if (name == "--" + juce::String (info.id))
                    return &info;

            return nullptr;
        }
    }

    bool parseCommandLine (const juce::StringArray& args, Options& options, juce::String& error)
    {
        juce::StringArray positional;
        bool optionsEnded = false;

        for (int i = 0; i < args.size(); ++i)
        {
            const auto& arg = args[i];

            if (optionsEnded || ! arg.startsWith ("-") || arg == "-")
            {
                positional.add (arg);
                continue;
            }

            if (arg == "--")
            {
                optionsEnded = true;
                continue;
            }

            // "--name=value" or "--name value".
            auto name = arg.upToFirstOccurrenceOf ("=", false, false);
            const auto hasInlineValue = arg.containsChar ('=');
            auto inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);

            const auto takeValue = [&] (juce::String& value) -> bool
            {
                if (hasInlineValue)
                {
                    value = inlineValue;
                    return true;
                }

                if (i + 1 >= args.size())
                {
                    error = name + " needs a value";
                    return false;
                }

                value = args[++i];
                return true;
            };

            const auto noValueAllowed = [&]() -> bool
            {
                if (hasInlineValue)
                    error = name + " takes no value";

                return ! hasInlineValue;
            };

            juce::String value;

            if (name == "--help" || name == "-h")
            {
                if (! noValueAllowed())
                    return false;

                options.help = true;
            }
            else if (name == "--version")
            {
                if (! noValueAllowed())
                    return false;

                options.version = true;
            }
            else if (name == "--float")
            {
                if (! noValueAllowed())
                    return false;

                options.writeFloat = true;
            }
            else if (name == "--list-presets")
            {
                if (! noValueAllowed())
                    return false;

                options.listPresets = true;
            }
            else if (name == "--preset")
            {
                if (! takeValue (value))
                    return false;

                const auto* preset = findFactoryPreset (value);

                if (preset == nullptr)
                {
                    error = "unknown preset '" + value + "'; the factory presets are: "
                          + factoryPresetNames().joinIntoString (", ") + " (see --list-presets)";
                    return false;
                }

                options.settings = tools::Settings::of (*preset);
            }
            else if (name == "--jobs")
            {
                double number = 0.0;

                if (! takeValue (value) || ! checkedValue (name, value, 1, maxJobs, number, error))
                    return false;

                if (number != std::floor (number))
                {
                    error = name + " must be a whole number (got " + value.trim() + ")";
                    return false;
                }

                options.jobs = (int) number;
            }
            else if (name == "--block")
            {
                double number = 0.0;

                if (! takeValue (value) || ! checkedValue (name, value, minBlockSize, maxBlockSize, number, error))
                    return false;

                if (number != std::floor (number))
                {
                    error = name + " must be a whole number of samples (got " + value.trim() + ")";
                    return false;
                }

                options.blockSize = (int) number;
            }
            else if (name == "--plugin" || name == "--spectrum" || name == "--make-demo" || name == "--output-dir")
            {
                if (! takeValue (value))
                    return false;

                if (value.isEmpty())
                {
                    error = name + " needs a path";
                    return false;
                }

                auto file = juce::File::getCurrentWorkingDirectory().getChildFile (value);

                if (name == "--plugin")           options.plugin = file;
                else if (name == "--spectrum")    options.spectrum = file;
                else if (name == "--output-dir")  options.outputDir = file;
                else                              options.demo = file;
            }
            else if (const auto* info = findParameterOption (name))
            {
                double number = 0.0;

                if (! takeValue (value) || ! checkedValue (name, value, info->start, info->end, number, error))
                    return false;

                options.settings[(size_t) (info - parameterInfos.data())] = (float) number;
            }
            else
            {
                error = "unknown option '" + name + "' (see --help)";
                return false;
            }
        }

        if (options.help || options.version || options.listPresets)
            return true;

        const auto cwd = juce::File::getCurrentWorkingDirectory();

        if (options.demo != juce::File())
        {
            if (! positional.isEmpty())
            {
                error = "--make-demo writes one file and takes no INPUT or OUTPUT (got '" + positional[0] + "')";
                return false;
            }

            return true;
        }

        if (options.isBatch())
            return checkBatch (positional, options, error);

        if (options.jobs != 0)
        {
            error = "--jobs is for a batch: give the files with --output-dir DIR";
            return false;
        }

        if (positional.size() < 2)
        {
            error = positional.isEmpty() ? "missing INPUT and OUTPUT files (see --help)"
                                         : "missing OUTPUT file (see --help)";
            return false;
        }

        if (positional.size() > 2)
        {
            error = "unexpected argument '" + positional[2] + "': give one INPUT and one OUTPUT";
            return false;
        }

        options.input = cwd.getChildFile (positional[0]);
        options.output = cwd.getChildFile (positional[1]);

        if (options.input == options.output)
        {
            error = "OUTPUT must not be the INPUT file";
            return false;
        }

        if (options.spectrum != juce::File())
        {
            if (! options.spectrum.hasFileExtension ("png"))
            {
                error = "--spectrum draws a PNG picture: name it .png (got " + options.spectrum.getFileName() + ")";
                return false;
            }

            if (options.spectrum == options.input || options.spectrum == options.output)
            {
                error = "--spectrum must name a file of its own";
                return false;
            }
        }

        return true;
    }

    juce::String helpText()
    {
        juce::String text;
        text << "Usage: sorvane-render [options] INPUT OUTPUT\n"
                "       sorvane-render [options] --output-dir DIR INPUT...\n"
                "       sorvane-render --make-demo FILE.wav\n"
                "       sorvane-render --list-presets\n"
                "\n"
                "Runs an audio file through the Sorvane exciter (its VST3 plug-in) and writes\n"
                "the result. INPUT may be WAV, AIFF or FLAC, mono or stereo, at any sample rate.\n"
                "OUTPUT is written in the input's format, sample rate and bit depth (so give it\n"
                "the same extension), or with --float as a 32-bit float WAV. Peak and RMS levels\n"
                "of input and output are printed when done.\n"
                "\n"
                "With --output-dir, every INPUT is rendered into DIR under its own file name,\n"
                "format and bit depth, several at once, and a table of the results is printed.\n"
                "\n"
                "Plug-in settings (in the plug-in's own units; unset ones keep the plug-in's default):\n";

        for (const auto& info : parameterInfos)
        {
            auto option = "  --" + juce::String (info.id) + " " + juce::String (juce::String (info.unit) == "dB" ? "DB" : "PERCENT");
            const auto range = formatNumber (info.start) + " to " + formatNumber (info.end) + " " + info.unit
                             + ", default " + formatNumber (info.defaultValue);
            text << option.paddedRight (' ', 22) << range.paddedRight (' ', 28) << info.description << "\n";
        }

        text << "  --preset NAME       a factory preset's five settings (see --list-presets); options\n"
                "                      after it override single values, options before it are\n"
                "                      overridden by it\n"
                "  --list-presets      print the factory presets, their settings and what they are for\n"
                "\n"
                "Rendering:\n"
                "  --block N           host block size in samples, " << minBlockSize << " to " << maxBlockSize
             << ", default " << defaultBlockSize << "\n"
                "  --float             write OUTPUT as a 32-bit float WAV (name it .wav)\n"
                "  --spectrum FILE.png also draw the input and output spectra on a 1200x600 chart\n"
                "  --output-dir DIR    render every INPUT into DIR (which must exist) under its own name\n"
                "  --jobs N            with --output-dir, render N files at once, 1 to " << maxJobs
             << "; default: one per\n"
                "                      processor core\n"
                "  --plugin PATH       the Sorvane.vst3 bundle to load; by default the first found of:\n"
                "                      the one built beside this program when it runs from a build\n"
                "                      tree, ../lib/vst3/Sorvane.vst3 beside this program's directory,\n"
                "                      ~/.vst3, /usr/lib/vst3 and /usr/local/lib/vst3\n"
                "  --make-demo FILE    write a 6 s dull stereo demo clip (44.1 kHz, 24-bit WAV)\n"
                "                      to try the exciter on, and nothing else\n"
                "  --help, -h          show this text\n"
                "  --version           show the version\n"
                "\n"
                "Options take their value as '--drive 75' or '--drive=75'; '--' ends the options.\n"
                "A progress bar is drawn on stderr when it is a terminal. OUTPUT only appears once\n"
                "it is complete: it is written to a temporary file beside it and renamed at the end.\n"
                "A file whose header claims more audio than the file holds is refused (code 3).\n"
                "\n"
                "Exit codes:\n"
                "  0  done\n"
                "  1  unexpected failure\n"
                "  2  usage: unknown option, bad or out-of-range value, wrong file arguments\n"
                "  3  INPUT missing, unreadable, damaged, of an unsupported format or with more than two\n"
                "     channels\n"
                "  4  the plug-in bundle was not found or did not load\n"
                "  5  OUTPUT or the spectrum picture could not be written; --output-dir is not a folder\n"
                "  6  with --output-dir: at least one file failed (the table says why); the rest\n"
                "     were rendered\n"
                "  130  interrupted\n"
                "\n"
                "Examples:\n"
                "  sorvane-render --drive 70 --tone 45 --mix 60 --spectrum mix.png mix.wav mix-bright.wav\n"
                "  sorvane-render --preset '" << factoryPresets[0].name << "' --mix 30 --output-dir bright/ takes/*.wav\n";
        return text;
    }
}

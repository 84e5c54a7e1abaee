/*
 * Turns the command-line arguments into an Options value and checks them. sortArguments splits the
 * arguments into option and value strings for CLI11 and files kept aside. declareOptions registers
 * each option with a callback that checks and stores its value as soon as CLI11 reaches it,
 * throwing UsageError to stop. parseCommandLine runs that parse and then checks the files against
 * the chosen mode: demo, batch, or one INPUT and OUTPUT. helpText builds the usage text from the
 * same parameter and limit tables the options use.
 */
#include "Options.h"

#include "AudioFormats.h"
#include "Presets.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvane::render
{
    namespace
    {
        // A whole, finite number and nothing else ("12", "-3.5", "1e2").
        bool readNumber (const juce::String& text, double& value)
        {
            // Trimmed first, so ' 12 ' reads as 12. The empty check matters because strtod on an
            // empty string reads nothing and leaves end at the terminator, which would pass the
            // test below with a value of 0.
            const auto utf8 = text.trim().toStdString();

            if (utf8.empty())
                return false;

            // strtod sets errno only on a range error, so errno is cleared first; '1e400'
            // overflows, sets ERANGE and is refused.
            errno = 0;
            char* end = nullptr;
            value = std::strtod (utf8.c_str(), &end);
            // end must reach the terminator, so '12abc' and '12 3' fail; isfinite turns away 'inf'
            // and 'nan', which strtod accepts.
            return errno == 0 && end != nullptr && *end == '\0' && std::isfinite (value);
        }

        // A usage error found while the options are read: the first one ends
        // the parse.
        struct UsageError : std::runtime_error
        {
            // The message is kept as UTF-8, which parseCommandLine turns back into a juce::String
            // from what().
            explicit UsageError (const juce::String& message) : std::runtime_error (message.toStdString()) {}
        };

        // Both ends of the range are allowed: with the block limits, '--block 65536' passes and
        // '--block 65537' throws the between-message.
        double checkedValue (const juce::String& option, const juce::String& text, double start, double end)
        {
            double value = 0.0;

            if (! readNumber (text, value))
                throw UsageError (option + " expects a number (got '" + text + "')");

            if (value < start || value > end)
                throw UsageError (option + " must be between " + tools::formatValue ((float) start) + " and " + tools::formatValue ((float) end)
                                  + " (got " + text.trim() + ")");

            return value;
        }

        int checkedWholeNumber (const juce::String& option, const juce::String& text, int start, int end, const char* wholeWhat)
        {
            const auto value = checkedValue (option, text, start, end);

            // Runs after the range check, so '--block 64.5' first passes 1 to 65536 and is then
            // refused here, while '1e2' is whole and becomes 100.
            if (value != std::floor (value))
                throw UsageError (option + " must be " + wholeWhat + " (got " + text.trim() + ")");

            // The value is whole and lies between two ints, so the cast keeps it exactly.
            return (int) value;
        }

        juce::File checkedPath (const juce::String& option, const juce::String& text)
        {
            // An empty path, as from '--plugin=', is refused; any other path is resolved against
            // the working directory at parse time.
            if (text.isEmpty())
                throw UsageError (option + " needs a path");

            return juce::File::getCurrentWorkingDirectory().getChildFile (text);
        }

        // The batch's file arguments: every positional argument is an INPUT,
        // written to --output-dir under its own name.
        bool checkBatch (const juce::StringArray& positional, Options& options, juce::String& error)
        {
            // The order of these checks decides which message is shown when several apply: missing
            // files first, then the options a batch refuses.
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

            // Each input is resolved and compared with those accepted so far, so inputs ends up in
            // command-line order and the first clash ends the check.
            for (const auto& arg : positional)
            {
                const auto input = cwd.getChildFile (arg);
                const auto output = options.outputDir.getChildFile (input.getFileName());

                for (const auto& earlier : options.inputs)
                {
                    // Names alone are compared because each output is named after its input:
                    // 'a/take.wav' and 'b/take.wav' would both become DIR/take.wav, while the same
                    // path given twice is reported as a repeat.
                    if (earlier.getFileName() == input.getFileName())
                    {
                        error = earlier == input ? "INPUT " + arg + " is given twice"
                                                 : "two INPUT files are named " + input.getFileName()
                                                     + ": in --output-dir one would overwrite the other";
                        return false;
                    }
                }

                // Happens when an INPUT already sits in DIR, as in '--output-dir out
                // out/take.wav'.
                if (output == input)
                {
                    error = "INPUT " + arg + " is in --output-dir itself: its output would overwrite it";
                    return false;
                }

                options.inputs.add (input);
            }

            return true;
        }

        // "--name=value" -> "--name"
        std::string optionName (const std::string& arg)
        {
            // Without '=', find returns npos and the whole argument is kept.
            return arg.substr (0, arg.find ('='));
        }

        // An option with a value is applied the moment it is read, so that the
        // command line takes effect left to right (--preset against single
        // values); apply gets the option's name for its messages.
        using ApplyValue = std::function<void (const juce::String& name, const juce::String& value)>;

        void addValueOption (CLI::App& app, const juce::String& name, ApplyValue apply)
        {
            // trigger_on_parse makes CLI11 call the function as the option is reached rather than
            // after the whole parse, which is what lets a later option override an earlier
            // --preset. An exception thrown by apply leaves app.parse and is caught in
            // parseCommandLine.
            app.add_option_function<std::string> (name.toStdString(),
                                                  [name, apply] (const std::string& value) { apply (name, juce::String::fromUTF8 (value.c_str())); })
               ->trigger_on_parse();
        }

        void declareOptions (CLI::App& app, Options& options)
        {
            // --help is an ordinary flag here: main() prints our own text for it.
            app.set_help_flag();

            const std::pair<const char*, bool*> flags[] { { "-h,--help", &options.help }, { "--version", &options.version },
                                                          { "--float", &options.writeFloat }, { "--list-presets", &options.listPresets } };

            // The binding is copied into the capture because a C++17 lambda cannot capture a
            // structured binding directly.
            for (const auto& [names, flag] : flags)
                app.add_flag_callback (names, [flag = flag] { *flag = true; });

            // One option per plug-in parameter, named '--' plus its id and limited to that
            // parameter's own range; p is captured by value so each callback writes its own slot
            // of settings.
            for (size_t p = 0; p < numParameters; ++p)
                addValueOption (app, "--" + juce::String (parameterInfos[p].id), [&options, p] (const auto& name, const auto& value)
                {
                    options.settings[p] = (float) checkedValue (name, value, parameterInfos[p].start, parameterInfos[p].end);
                });

            addValueOption (app, "--preset", [&options] (const auto&, const auto& value)
            {
                const auto* preset = findFactoryPreset (value);

                if (preset == nullptr)
                    throw UsageError ("unknown preset '" + value + "'; the factory presets are: "
                                      + factoryPresetNames().joinIntoString (", ") + " (see --list-presets)");

                // Replaces all settings at once: '--preset NAME --mix 30' keeps mix at 30, while
                // '--mix 30 --preset NAME' loses it to the preset's value.
                options.settings = tools::Settings::of (*preset);
            });

            // --jobs starts at 1, so any --jobs given leaves options.jobs non-zero, which the
            // single-file checks rely on.
            addValueOption (app, "--block", [&options] (const auto& name, const auto& value)
                            { options.blockSize = checkedWholeNumber (name, value, minBlockSize, maxBlockSize, "a whole number of samples"); });
            addValueOption (app, "--jobs", [&options] (const auto& name, const auto& value)
                            { options.jobs = checkedWholeNumber (name, value, 1, maxJobs, "a whole number"); });

            const std::pair<const char*, juce::File*> paths[] { { "--plugin", &options.plugin }, { "--spectrum", &options.spectrum },
                                                                { "--output-dir", &options.outputDir }, { "--make-demo", &options.demo } };

            // All four paths go through checkedPath, so none of them may be given empty.
            for (const auto& [name, file] : paths)
                addValueOption (app, name, [file = file] (const auto& option, const auto& value) { *file = checkedPath (option, value); });
        }

        // The command line sorted into files and the options CLI11 is to read,
        // each option's value taken whatever it looks like. "--name=value" is
        // split in two, so that an empty value stays one: CLI11 would take
        // "--plugin=" as "--plugin" followed by the next argument. The files
        // stay out of CLI11, whose lists would read "[a,b]" as two. Sorting
        // stops at the first argument that is no option of ours, or a flag
        // given a value: CLI11 would take such a flag as set to the value, and
        // such an argument apart as short options run together ("-help" as
        // "-h -elp") or as a file ("-3"). The options before it are still
        // read, so an error among them is the one reported.
        struct SortedArguments
        {
            std::vector<std::string> options;   // as CLI11 takes them, the last first
            juce::StringArray files;
            // Empty when every argument was sorted.
            juce::String error;
        };

        SortedArguments sortArguments (const CLI::App& app, const juce::StringArray& args)
        {
            SortedArguments sorted;
            // Set by '--': every argument after it is a file, even one that starts with '-'.
            auto optionsEnded = false;

            for (int i = 0; i < args.size(); ++i)
            {
                const auto arg = args[i].toStdString();

                // A lone '-' is shorter than two characters and so counts as a file.
                if (optionsEnded || arg.size() < 2 || arg[0] != '-')
                {
                    sorted.files.add (args[i]);
                    continue;
                }

                if (arg == "--")
                {
                    optionsEnded = true;
                    continue;
                }

                const auto name = optionName (arg);
                // '--drive=75' is looked up as '--drive'.
                const auto* option = app.get_option_no_throw (name);
                // Flags expect no value, an expected maximum of 0; value options expect one.
                const auto takesValue = option != nullptr && option->get_expected_max() > 0;
                const auto hasInlineValue = name.size() < arg.size();

                // Stops at the first unknown option or at a flag written with '=', as '--float=1';
                // the arguments after it are not sorted at all.
                if (option == nullptr || (hasInlineValue && ! takesValue))
                {
                    sorted.error = option == nullptr ? "unknown option '" + juce::String::fromUTF8 (name.c_str()) + "' (see --help)"
                                                     : juce::String::fromUTF8 (name.c_str()) + " takes no value";
                    break;
                }

                sorted.options.push_back (name);

                // The next argument is taken as the value whatever it looks like, so '--drive -3'
                // gives -3 to --drive. An option that ends the list gets nothing pushed after it,
                // which CLI11 reports as ArgumentMismatch.
                if (hasInlineValue)
                    sorted.options.push_back (arg.substr (name.size() + 1));
                else if (takesValue && i + 1 < args.size())
                    sorted.options.push_back (args[++i].toStdString());
            }

            std::reverse (sorted.options.begin(), sorted.options.end());
            return sorted;
        }
    }

    // The options are parsed before the file arguments are looked at, and a sorting error is
    // reported only when the parse itself raised none.
    bool parseCommandLine (const juce::StringArray& args, Options& options, juce::String& error)
    {
        CLI::App app;
        declareOptions (app, options);
        auto sorted = sortArguments (app, args);

        try
        {
            // UsageError and ArgumentMismatch are the two failures handled here; anything else
            // CLI11 throws leaves parseCommandLine. With '--drive' as the last argument, the
            // mismatch handler names '--drive' as needing a value.
            app.parse (std::move (sorted.options));
        }
        catch (const UsageError& usageError)
        {
            error = juce::String::fromUTF8 (usageError.what());
            return false;
        }
        catch (const CLI::ArgumentMismatch&)
        {
            // Every value is taken whatever it looks like, so only an option
            // that ends the command line can go without one.
            error = juce::String::fromUTF8 (optionName (args[args.size() - 1].toStdString()).c_str()) + " needs a value";
            return false;
        }

        if (sorted.error.isNotEmpty())
        {
            error = sorted.error;
            return false;
        }

        const auto& positional = sorted.files;

        // Help, version and the preset list need no files, so the file checks are skipped and
        // '--help extra.wav' still succeeds.
        if (options.help || options.version || options.listPresets)
            return true;

        const auto cwd = juce::File::getCurrentWorkingDirectory();

        // The modes are tried in the same order main dispatches them: demo, then batch, then one
        // file.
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

        // jobs is 0 only when --jobs was not given, since its range starts at 1.
        if (options.jobs != 0)
        {
            error = "--jobs is for a batch: give the files with --output-dir DIR";
            return false;
        }

        // Exactly two files: the message says which is missing, or names the first extra one.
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

        // Both are resolved before the comparison, so 'mix.wav' and './mix.wav' count as the same
        // file.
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

            // Compared with both resolved paths, so the chart cannot land on either audio file.
            if (options.spectrum == options.input || options.spectrum == options.output)
            {
                error = "--spectrum must name a file of its own";
                return false;
            }
        }

        return true;
    }

    // The parameter lines, block and job limits and the example preset come from the same tables
    // the parser uses; the fixed prose around them has to be kept in step by hand.
    juce::String helpText()
    {
        juce::String text;
        text << "Usage: sorvane-render [options] INPUT OUTPUT\n"
                "       sorvane-render [options] --output-dir DIR INPUT...\n"
                "       sorvane-render --make-demo FILE.wav\n"
                "       sorvane-render --list-presets\n"
                "\n"
                "Runs an audio file through the Sorvane exciter (its VST3 plug-in) and writes\n"
                "the result. INPUT may be " << readableFormats << ", mono or stereo, at any sample rate.\n"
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
            // The placeholder is DB for a dB parameter and PERCENT for any other unit.
            auto option = "  --" + juce::String (info.id) + " " + juce::String (juce::String (info.unit) == "dB" ? "DB" : "PERCENT");
            const auto range = tools::formatValue ((float) info.start) + " to " + tools::formatValue ((float) info.end) + " " + info.unit
                             + ", default " + tools::formatValue ((float) info.defaultValue);
            // paddedRight fills to 22 and 28 characters but does not cut longer text, which would
            // push that row's columns out of line.
            text << option.paddedRight (' ', 22) << range.paddedRight (' ', 28) << info.description << "\n";
        }

        // The example at the end names factoryPresets[0], so the preset table must hold at least
        // one entry.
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

#include "Render.h"

#include "DemoSource.h"
#include "PluginHost.h"
#include "Spectrum.h"

#include <cmath>
#include <iostream>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace sorvane::render
{
    std::atomic<bool> stopRequested { false };

    //==============================================================================
    void Levels::add (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            const auto* samples = buffer.getReadPointer (channel);

            for (int i = 0; i < numSamples; ++i)
            {
                peak = juce::jmax (peak, std::abs (samples[i]));
                sumOfSquares += (double) samples[i] * samples[i];
            }
        }

        count += (juce::int64) numSamples * buffer.getNumChannels();
    }

    float Levels::peakDecibels() const noexcept
    {
        return peak > 0.0f ? 20.0f * std::log10 (peak) : -std::numeric_limits<float>::infinity();
    }

    float Levels::rmsDecibels() const noexcept
    {
        return count > 0 && sumOfSquares > 0.0 ? (float) (10.0 * std::log10 (sumOfSquares / (double) count))
                                               : -std::numeric_limits<float>::infinity();
    }

    juce::String formatDecibels (float decibels)
    {
        return (std::isfinite (decibels) ? juce::String (decibels, 2) : juce::String ("-inf")) + " dBFS";
    }

    //==============================================================================
    namespace
    {
        // juce::TemporaryFile picks its name with the process-wide random
        // number generator, which is not meant for several threads at once.
        std::unique_ptr<juce::TemporaryFile> makeTemporaryFor (const juce::File& target)
        {
            static std::mutex naming;
            const std::lock_guard<std::mutex> lock (naming);
            return std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
        }
    }

    PendingFile::PendingFile (const juce::File& targetFile)
        : target (targetFile),
          temporary (makeTemporaryFor (targetFile))
    {
    }

    Outcome PendingFile::checkTarget (const juce::String& what) const
    {
        if (target.isDirectory())
            return Outcome::fail (exitOutputWrite, "cannot write " + what + " " + target.getFullPathName() + ": it is a directory");

        if (! target.getParentDirectory().isDirectory())
            return Outcome::fail (exitOutputWrite, "cannot write " + what + " " + target.getFullPathName()
                                                     + ": no such directory " + target.getParentDirectory().getFullPathName());

        return Outcome::ok();
    }

    std::unique_ptr<juce::FileOutputStream> PendingFile::open (juce::String& error) const
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary->getFile());

        if (stream->failedToOpen())
        {
            error = stream->getStatus().getErrorMessage();
            return nullptr;
        }

        return stream;
    }

    bool PendingFile::commit() const
    {
        return temporary->overwriteTargetFileWithTemporary();
    }

    //==============================================================================
    juce::String channelName (int numChannels)
    {
        return numChannels == 1 ? "mono" : numChannels == 2 ? "stereo" : juce::String (numChannels) + " channels";
    }

    juce::String formatSeconds (double seconds)
    {
        return juce::String (seconds, 2) + " s";
    }

    namespace
    {
        // "WAV", "AIFF" or "FLAC"; empty for a format the renderer does not take.
        juce::String shortFormatName (const juce::AudioFormat& format)
        {
            if (dynamic_cast<const juce::WavAudioFormat*> (&format) != nullptr)   return "WAV";
            if (dynamic_cast<const juce::AiffAudioFormat*> (&format) != nullptr)  return "AIFF";
            if (dynamic_cast<const juce::FlacAudioFormat*> (&format) != nullptr)  return "FLAC";
            return {};
        }

        // The input's depth if the format writes it, else the nearest deeper one,
        // else the deepest it has.
        int writableBitDepth (juce::AudioFormat& format, int bits)
        {
            auto depths = format.getPossibleBitDepths();
            std::sort (depths.begin(), depths.end());

            for (auto depth : depths)
                if (depth >= bits)
                    return depth;

            return depths.getLast();
        }

        juce::String describeDepth (const juce::String& formatName, int bits, bool isFloat)
        {
            return juce::String (bits) + "-bit" + (isFloat || (formatName == "WAV" && bits == 32) ? " float" : "");
        }

        juce::String describeLength (juce::int64 samples, double sampleRate)
        {
            return describeDuration ((double) samples / sampleRate) + " (" + describeSampleCount (samples) + ")";
        }

        // Reads a finished file back: a header or a tail that did not make it to
        // disk shows up here rather than as a broken file later.
        bool isCompleteOnDisk (juce::AudioFormat& format, const juce::File& file, juce::int64 numSamples, int numChannels)
        {
            std::unique_ptr<juce::AudioFormatReader> check (format.createReaderFor (new juce::FileInputStream (file), true));
            return check != nullptr && check->lengthInSamples == numSamples && (int) check->numChannels == numChannels;
        }

        // As AudioFormatManager::createReaderFor (File) does it, by the
        // formats that take the file's extension, but on a stream that tells
        // when a read runs off the end of the file.
        juce::AudioFormatReader* createWatchedReader (juce::AudioFormatManager& formats, const juce::File& file,
                                                      WatchedFileInputStream*& watched)
        {
            for (int i = 0; i < formats.getNumKnownFormats(); ++i)
            {
                auto* format = formats.getKnownFormat (i);

                if (! format->canHandleFile (file))
                    continue;

                auto stream = std::make_unique<WatchedFileInputStream> (file);

                if (stream->failedToOpen())
                    return nullptr;

                // On success the reader owns the stream; on failure it stays ours.
                if (auto* reader = format->createReaderFor (stream.get(), false))
                {
                    watched = stream.release();
                    return reader;
                }
            }

            return nullptr;
        }

        juce::AudioFormat* formatOfReader (juce::AudioFormatManager& manager, const juce::AudioFormatReader& reader)
        {
            for (int i = 0; i < manager.getNumKnownFormats(); ++i)
                if (manager.getKnownFormat (i)->getFormatName() == reader.getFormatName())
                    return manager.getKnownFormat (i);

            return nullptr;
        }
    }

    //==============================================================================
    juce::String InputAudio::describe() const
    {
        std::ostringstream rate;   // "44100", "22050.5"
        rate << sampleRate;

        return formatName + ", " + describeDepth (formatName, (int) reader->bitsPerSample, reader->usesFloatingPointData) + ", "
             + rate.str() + " Hz, " + channelName (numChannels) + ", " + formatSeconds ((double) length / sampleRate);
    }

    Outcome openInput (const juce::File& inputFile, juce::AudioFormatManager& formats, InputAudio& input)
    {
        input.file = inputFile;

        if (! inputFile.exists())
            return Outcome::fail (exitInputFile, "cannot read " + inputFile.getFullPathName() + ": no such file");

        if (inputFile.isDirectory())
            return Outcome::fail (exitInputFile, "cannot read " + inputFile.getFullPathName() + ": it is a directory");

        if (! inputFile.hasReadAccess() || juce::FileInputStream (inputFile).failedToOpen())
            return Outcome::fail (exitInputFile, "cannot read " + inputFile.getFullPathName() + ": permission denied or not a regular file");

        input.reader.reset (createWatchedReader (formats, inputFile, input.stream));
        input.format = input.reader != nullptr ? formatOfReader (formats, *input.reader) : nullptr;
        input.formatName = input.format != nullptr ? shortFormatName (*input.format) : juce::String();

        if (input.formatName.isEmpty())
        {
            const auto known = formats.findFormatForFileExtension (inputFile.getFileExtension());
            const auto claimed = known != nullptr ? shortFormatName (*known) : juce::String();

            if (claimed.isNotEmpty())
                return Outcome::fail (exitInputFile, "cannot read " + inputFile.getFullPathName() + ": not a valid "
                                                       + claimed + " file, or a kind of " + claimed + " this program cannot decode");

            return Outcome::fail (exitInputFile, "unsupported input format: " + inputFile.getFullPathName()
                                                   + " (reads WAV, AIFF and FLAC)");
        }

        input.numChannels = (int) input.reader->numChannels;
        input.sampleRate = input.reader->sampleRate;
        input.length = input.reader->lengthInSamples;

        if (input.numChannels < 1 || input.numChannels > 2)
            return Outcome::fail (exitInputFile, inputFile.getFullPathName() + " has " + juce::String (input.numChannels)
                                                   + " channels; only mono and stereo files can be rendered");

        if (! (input.sampleRate > 0.0 && std::isfinite (input.sampleRate)) || input.length < 0)
            return Outcome::fail (exitInputFile, "cannot read " + inputFile.getFullPathName() + ": its header is damaged");

        // Trust the data, not the header: a length the file cannot hold is
        // refused before anything is rendered.
        auto claimed = input.length, present = input.length;

        if (input.formatName == "FLAC")
        {
            // With no length in its header, JUCE's reader has counted the
            // frames itself; otherwise the header's claim is held to the frames.
            const auto flac = measureFlac (inputFile);

            if (flac.claimed > 0)
            {
                claimed = flac.claimed;
                present = flac.present;
            }

            if (present >= claimed && claimed != input.length)
                return Outcome::fail (exitInputFile, "cannot read " + inputFile.getFullPathName() + ": it holds "
                                                       + describeLength (claimed, input.sampleRate)
                                                       + ", more than this program reads from one FLAC file ("
                                                       + describeSampleCount (0xffffffff) + ")");
        }
        else
        {
            present = framesPresent (*input.reader, *input.stream);
        }

        if (present < claimed)
            return Outcome::fail (exitInputFile, "cannot read " + inputFile.getFullPathName() + ": its header claims "
                                                   + describeLength (claimed, input.sampleRate) + " but the file holds only "
                                                   + describeLength (present, input.sampleRate) + "; it is damaged or was cut short");

        if (input.formatName == "FLAC")
            input.stream = nullptr;   // the decoder reads ahead and runs into the end as a matter of course

        return Outcome::ok();
    }

    //==============================================================================
    Outcome chooseOutputFormat (const InputAudio& input, bool writeFloat, OutputAudio& output)
    {
        const auto& target = output.file.getTarget();
        output.format = writeFloat ? static_cast<juce::AudioFormat*> (&output.floatWav) : input.format;
        output.formatName = shortFormatName (*output.format);
        output.bits = writeFloat ? 32 : writableBitDepth (*output.format, (int) input.reader->bitsPerSample);

        if (! output.format->getFileExtensions().contains (target.getFileExtension(), true))
            return Outcome::fail (exitUsage, "OUTPUT " + target.getFileName() + " should end in "
                                               + output.format->getFileExtensions()[0] + ": "
                                               + (writeFloat ? juce::String ("--float writes a 32-bit float WAV")
                                                             : "it is written in the input's format (" + output.formatName
                                                                 + "), or as a float WAV with --float"));

        return Outcome::ok();
    }

    Outcome openWriter (const InputAudio& input, OutputAudio& output)
    {
        const auto& target = output.file.getTarget();
        juce::String error;
        auto stream = output.file.open (error);

        if (stream == nullptr)
            return Outcome::fail (exitOutputWrite, "cannot write " + target.getFullPathName() + ": " + error);

        output.writer.reset (output.format->createWriterFor (stream.get(), input.sampleRate, (unsigned int) input.numChannels,
                                                             output.bits, {}, output.formatName == "FLAC" ? 5 : 0));

        if (output.writer == nullptr)
            return Outcome::fail (exitOutputWrite, "cannot write " + target.getFullPathName() + ": " + output.formatName
                                                     + " cannot store " + juce::String (output.bits) + "-bit audio at "
                                                     + juce::String (input.sampleRate) + " Hz");

        stream.release(); // the writer owns it now
        return Outcome::ok();
    }

    Outcome closeWriter (const InputAudio& input, OutputAudio& output)
    {
        output.writer.reset();

        if (! isCompleteOnDisk (*output.format, output.file.getTemporary(), input.length, input.numChannels))
            return Outcome::fail (exitOutputWrite, "cannot write " + output.file.getTarget().getFullPathName()
                                                     + ": the file did not come out complete (disk full or file size limit?)");

        return Outcome::ok();
    }

    //==============================================================================
    juce::Array<juce::File> defaultBundleLocations()
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        juce::Array<juce::File> locations;

        // Run from a build tree: the bundle built with this program, so that
        // an older one installed elsewhere does not stand in for a fresh build.
        if (folder.getChildFile (SORVANE_BUILD_TREE_ROOT).getChildFile ("CMakeCache.txt").existsAsFile())
            locations.add (folder.getChildFile (SORVANE_BUILD_TREE_BUNDLE));

        // Installed: beside this program's prefix, then where VST3 hosts look.
        locations.add (folder.getParentDirectory().getChildFile ("lib/vst3/Sorvane.vst3"));
        locations.add (home.getChildFile (".vst3/Sorvane.vst3"));
        locations.add (juce::File ("/usr/lib/vst3/Sorvane.vst3"));
        locations.add (juce::File ("/usr/local/lib/vst3/Sorvane.vst3"));
        return locations;
    }

    Outcome findBundle (const Options& options, juce::File& bundle)
    {
        if (options.plugin != juce::File())
        {
            bundle = options.plugin;
            return Outcome::ok();
        }

        juce::StringArray searched;

        for (const auto& location : defaultBundleLocations())
        {
            if (location.isDirectory())
            {
                bundle = location;
                return Outcome::ok();
            }

            searched.addIfNotAlreadyThere (location.getFullPathName());
        }

        return Outcome::fail (exitPluginLoad, "no Sorvane.vst3 found (looked in " + searched.joinIntoString (", ")
                                                + "); give its path with --plugin");
    }

    //==============================================================================
    juce::String HostedPlugin::describeSettings (const juce::String& separator) const
    {
        juce::StringArray settings;

        for (size_t i = 0; i < parameterTable.size(); ++i)
            settings.add (juce::String (parameterTable[i].displayName) + " " + parameters[i]->getCurrentValueAsText()
                          + " " + parameterTable[i].unit);

        return settings.joinIntoString (separator);
    }

    Outcome loadPlugin (const juce::File& bundle, const InputAudio& input, const Options& options, HostedPlugin& plugin)
    {
        juce::String error;
        plugin.instance = sorvane::host::loadVST3 (bundle, input.sampleRate, options.blockSize, error);

        if (plugin.instance == nullptr)
            return Outcome::fail (exitPluginLoad, "cannot load the plug-in: " + error);

        auto& instance = *plugin.instance;
        const auto channelSet = input.numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        auto layout = instance.getBusesLayout();

        if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
            return Outcome::fail (exitPluginLoad, bundle.getFullPathName() + " has no audio input or output");

        layout.inputBuses.getReference (0) = channelSet;
        layout.outputBuses.getReference (0) = channelSet;

        if (! instance.setBusesLayout (layout))
            return Outcome::fail (exitPluginLoad, bundle.getFullPathName() + " does not take " + channelName (input.numChannels) + " audio");

        for (size_t i = 0; i < parameterTable.size(); ++i)
        {
            plugin.parameters[i] = sorvane::host::findParameter (instance, parameterTable[i].displayName);

            if (plugin.parameters[i] == nullptr)
                return Outcome::fail (exitPluginLoad, bundle.getFullPathName() + " has no " + parameterTable[i].displayName
                                                        + " parameter: is it Sorvane?");
        }

        instance.setNonRealtime (true);
        instance.prepareToPlay (input.sampleRate, options.blockSize);

        for (size_t i = 0; i < parameterTable.size(); ++i)
            if (const auto value = options.values[i])
                plugin.parameters[i]->setValueNotifyingHost (parameterTable[i].toNormalised (*value));

        // The settings reach the plug-in with the first block. As after every
        // preparation, Drive and Tone start from their defaults (60 % and
        // 80 %) and glide to these settings within the first fraction of a
        // millisecond, just as they do in a host.
        return Outcome::ok();
    }

    //==============================================================================
    Outcome renderAudio (InputAudio& input, HostedPlugin& plugin, OutputAudio& output, int blockSize, Meters& meters,
                         const std::function<void (juce::int64)>& progress)
    {
        // The plug-in has no latency and no tail, so the output is exactly as
        // long as the input.
        const auto numChannels = input.numChannels;
        const auto total = input.length;
        juce::AudioBuffer<float> block (numChannels, blockSize);
        juce::MidiBuffer midi;

        for (juce::int64 position = 0; position < total;)
        {
            if (stopRequested.load())
                return Outcome::fail (exitInterrupted, "interrupted; no output written");

            const auto count = (int) juce::jmin ((juce::int64) blockSize, total - position);

            if (input.stream != nullptr)
                input.stream->resetShortReads();

            if (! input.reader->read (&block, 0, count, position, true, true)
                || (input.stream != nullptr && input.stream->getShortReads() > 0))
                return Outcome::fail (exitInputFile, "cannot read " + input.file.getFullPathName() + " past sample "
                                                       + juce::String (position) + ": the file is damaged or was cut short");

            juce::AudioBuffer<float> slice (block.getArrayOfWritePointers(), numChannels, count);
            meters.input.add (slice, count);

            if (meters.inputSpectrum != nullptr)
                meters.inputSpectrum->push (slice, count);

            plugin.instance->processBlock (slice, midi);
            midi.clear();

            meters.output.add (slice, count);

            if (meters.outputSpectrum != nullptr)
                meters.outputSpectrum->push (slice, count);

            if (! output.writer->writeFromAudioSampleBuffer (slice, 0, count))
                return Outcome::fail (exitOutputWrite, "cannot write " + output.file.getTarget().getFullPathName()
                                                         + ": writing failed (disk full or file size limit?)");

            position += count;

            if (progress)
                progress (position);
        }

        return Outcome::ok();
    }

    //==============================================================================
    namespace
    {
        // A progress bar on stderr, drawn only when a person is watching.
        class Progress
        {
        public:
            explicit Progress (juce::int64 totalSamples)
                : total (totalSamples), visible (isatty (STDERR_FILENO) != 0 && totalSamples > 0) {}

            ~Progress()   { finish(); }

            void update (juce::int64 done)
            {
                if (! visible)
                    return;

                const auto percent = (int) (100 * done / total);

                if (percent == lastPercent)
                    return;

                lastPercent = percent;
                constexpr int width = 40;
                const auto filled = width * percent / 100;
                std::cerr << "\rRendering [" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.')
                          << "] " << percent << "%" << std::flush;
            }

            void finish()
            {
                if (visible && lastPercent >= 0)
                    std::cerr << "\r" << std::string (60, ' ') << "\r" << std::flush;

                visible = false;
            }

        private:
            juce::int64 total;
            bool visible;
            int lastPercent = -1;
        };

        void printLevelsRow (const char* name, const Levels& levels)
        {
            std::cout << juce::String (name).paddedRight (' ', 10)
                      << formatDecibels (levels.peakDecibels()).paddedLeft (' ', 12)
                      << formatDecibels (levels.rmsDecibels()).paddedLeft (' ', 14) << "\n";
        }

        Outcome writeImage (const juce::Image& image, const PendingFile& file)
        {
            juce::String error;

            if (auto stream = file.open (error))
            {
                juce::PNGImageFormat png;
                const auto encoded = png.writeImageToStream (image, *stream);
                stream->flush();

                if (encoded && stream->getStatus().wasOk())
                    return Outcome::ok();

                error = stream->getStatus().getErrorMessage();
            }

            return Outcome::fail (exitOutputWrite, "cannot write the spectrum picture " + file.getTarget().getFullPathName()
                                                     + (error.isNotEmpty() ? ": " + error : juce::String()));
        }
    }

    //==============================================================================
    Outcome renderFile (const Options& options)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        InputAudio input;

        if (auto opened = openInput (options.input, formats, input); opened.failed())
            return opened;

        OutputAudio output (options.output);
        std::unique_ptr<PendingFile> spectrumFile;

        if (auto chosen = chooseOutputFormat (input, options.writeFloat, output); chosen.failed())
            return chosen;

        if (auto check = output.file.checkTarget ("OUTPUT"); check.failed())
            return check;

        if (options.spectrum != juce::File())
        {
            spectrumFile = std::make_unique<PendingFile> (options.spectrum);

            if (auto check = spectrumFile->checkTarget ("the spectrum picture"); check.failed())
                return check;
        }

        if (auto opened = openWriter (input, output); opened.failed())
            return opened;

        // The plug-in.
        juce::File bundle;

        if (auto found = findBundle (options, bundle); found.failed())
            return found;

        HostedPlugin plugin;

        if (auto loaded = loadPlugin (bundle, input, options, plugin); loaded.failed())
            return loaded;

        // The report's header.
        {
            juce::PluginDescription description;
            sorvane::host::describeVST3 (bundle, description);

            std::cout << "Plug-in   " << description.name << " " << description.version << "  " << bundle.getFullPathName() << "\n"
                      << "Input     " << input.file.getFullPathName() << "  (" << input.describe() << ")\n"
                      << "Settings  " << plugin.describeSettings ("  ") << "\n"
                      << "Output    " << options.output.getFullPathName() << "  (" << output.formatName << ", "
                      << describeDepth (output.formatName, output.bits, false) << ", block " << options.blockSize << ")\n"
                      << std::flush;
        }

        // The render.
        Meters meters;
        std::unique_ptr<SpectrumAnalyser> inputSpectrum, outputSpectrum;

        if (spectrumFile != nullptr)
        {
            inputSpectrum = std::make_unique<SpectrumAnalyser> (input.numChannels);
            outputSpectrum = std::make_unique<SpectrumAnalyser> (input.numChannels);
            meters.inputSpectrum = inputSpectrum.get();
            meters.outputSpectrum = outputSpectrum.get();
        }

        Progress progress (input.length);
        const auto started = juce::Time::getMillisecondCounterHiRes();

        if (auto rendered = renderAudio (input, plugin, output, options.blockSize, meters,
                                         [&progress] (juce::int64 done) { progress.update (done); });
            rendered.failed())
            return rendered;

        progress.finish();
        plugin.instance->releaseResources();
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

        if (auto closed = closeWriter (input, output); closed.failed())
            return closed;

        if (spectrumFile != nullptr)
        {
            SpectrumChart chart;
            chart.sampleRate = input.sampleRate;
            chart.input = inputSpectrum->levelsInDecibels();
            chart.output = outputSpectrum->levelsInDecibels();
            chart.title = "Sorvane: spectrum of " + input.file.getFileName() + " before and after";
            chart.subtitle = plugin.describeSettings (",  ") + "   |   " + juce::String (input.sampleRate / 1000.0, 1) + " kHz, "
                           + channelName (input.numChannels) + ", " + juce::String (SpectrumAnalyser::fftSize)
                           + "-point Hann FFT averaged over the whole file";

            if (auto written = writeImage (drawSpectrumChart (chart), *spectrumFile); written.failed())
                return written;
        }

        if (! output.file.commit())
            return Outcome::fail (exitOutputWrite, "cannot write " + options.output.getFullPathName() + ": renaming the finished file failed");

        if (spectrumFile != nullptr && ! spectrumFile->commit())
            return Outcome::fail (exitOutputWrite, "cannot write the spectrum picture " + options.spectrum.getFullPathName());

        std::cout << "\n" << juce::String().paddedRight (' ', 10) << juce::String ("Peak").paddedLeft (' ', 12)
                  << juce::String ("RMS").paddedLeft (' ', 14) << "\n";
        printLevelsRow ("Input", meters.input);
        printLevelsRow ("Output", meters.output);
        std::cout << "\nRendered " << formatSeconds ((double) input.length / input.sampleRate) << " of audio in "
                  << formatSeconds (seconds) << "\n";

        if (spectrumFile != nullptr)
            std::cout << "Spectrum  " << options.spectrum.getFullPathName() << "\n";

        return Outcome::ok();
    }

    //==============================================================================
    Outcome makeDemo (const Options& options)
    {
        const auto& target = options.demo;

        if (! target.hasFileExtension ("wav"))
            return Outcome::fail (exitUsage, "--make-demo writes a WAV file: name it .wav (got " + target.getFileName() + ")");

        PendingFile file (target);

        if (auto check = file.checkTarget ("the demo"); check.failed())
            return check;

        const auto audio = makeDemoSource (demoSampleRate);

        juce::String error;
        auto stream = file.open (error);

        if (stream == nullptr)
            return Outcome::fail (exitOutputWrite, "cannot write " + target.getFullPathName() + ": " + error);

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), demoSampleRate, (unsigned int) audio.getNumChannels(),
                                                                              24, {}, 0));

        if (writer == nullptr)
            return Outcome::fail (exitUnexpected, "the WAV writer refused 24-bit stereo");

        stream.release();

        const auto written = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        writer.reset();

        if (! written || ! isCompleteOnDisk (wav, file.getTemporary(), audio.getNumSamples(), audio.getNumChannels()) || ! file.commit())
            return Outcome::fail (exitOutputWrite, "cannot write " + target.getFullPathName() + ": writing failed");

        std::cout << "Demo clip " << target.getFullPathName() << "  (WAV, 24-bit, " << demoSampleRate << " Hz, stereo, "
                  << formatSeconds (audio.getNumSamples() / demoSampleRate) << ")\n";
        return Outcome::ok();
    }
}

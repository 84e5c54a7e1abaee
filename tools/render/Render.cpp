#include "Render.h"

#include "DemoSource.h"
#include "PluginHost.h"
#include "Spectrum.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <iostream>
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
    PendingFile::PendingFile (const juce::File& targetFile)
        : target (targetFile),
          temporary (targetFile, juce::TemporaryFile::useHiddenFile)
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
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());

        if (stream->failedToOpen())
        {
            error = stream->getStatus().getErrorMessage();
            return nullptr;
        }

        return stream;
    }

    bool PendingFile::commit() const
    {
        return temporary.overwriteTargetFileWithTemporary();
    }

    //==============================================================================
    namespace
    {
        juce::String channelName (int numChannels)
        {
            return numChannels == 1 ? "mono" : numChannels == 2 ? "stereo" : juce::String (numChannels) + " channels";
        }

        // "WAV", "AIFF" or "FLAC"; empty for a format the renderer does not take.
        juce::String shortFormatName (const juce::AudioFormat& format)
        {
            if (dynamic_cast<const juce::WavAudioFormat*> (&format) != nullptr)   return "WAV";
            if (dynamic_cast<const juce::AiffAudioFormat*> (&format) != nullptr)  return "AIFF";
            if (dynamic_cast<const juce::FlacAudioFormat*> (&format) != nullptr)  return "FLAC";
            return {};
        }

        juce::AudioFormat* formatOfReader (juce::AudioFormatManager& manager, const juce::AudioFormatReader& reader)
        {
            for (int i = 0; i < manager.getNumKnownFormats(); ++i)
                if (manager.getKnownFormat (i)->getFormatName() == reader.getFormatName())
                    return manager.getKnownFormat (i);

            return nullptr;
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

        juce::String formatSeconds (double seconds)
        {
            return juce::String (seconds, 2) + " s";
        }

        juce::Array<juce::File> defaultBundleLocations()
        {
            const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
            const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
            juce::Array<juce::File> locations {
                executable.getParentDirectory().getParentDirectory().getChildFile ("lib/vst3/Sorvane.vst3"),
                home.getChildFile (".vst3/Sorvane.vst3"),
                juce::File ("/usr/lib/vst3/Sorvane.vst3")
            };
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

        // Reads a finished file back: a header or a tail that did not make it to
        // disk shows up here rather than as a broken file later.
        bool isCompleteOnDisk (juce::AudioFormat& format, const juce::File& file, juce::int64 numSamples, int numChannels)
        {
            std::unique_ptr<juce::AudioFormatReader> check (format.createReaderFor (new juce::FileInputStream (file), true));
            return check != nullptr && check->lengthInSamples == numSamples && (int) check->numChannels == numChannels;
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

        // The input.
        const auto& inputFile = options.input;

        if (! inputFile.exists())
            return Outcome::fail (exitInputFile, "cannot read " + inputFile.getFullPathName() + ": no such file");

        if (inputFile.isDirectory())
            return Outcome::fail (exitInputFile, "cannot read " + inputFile.getFullPathName() + ": it is a directory");

        if (! inputFile.hasReadAccess() || juce::FileInputStream (inputFile).failedToOpen())
            return Outcome::fail (exitInputFile, "cannot read " + inputFile.getFullPathName() + ": permission denied or not a regular file");

        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (inputFile));
        auto* inputFormat = reader != nullptr ? formatOfReader (formats, *reader) : nullptr;
        const auto formatName = inputFormat != nullptr ? shortFormatName (*inputFormat) : juce::String();

        if (formatName.isEmpty())
        {
            const auto known = formats.findFormatForFileExtension (inputFile.getFileExtension());
            const auto claimed = known != nullptr ? shortFormatName (*known) : juce::String();

            if (claimed.isNotEmpty())
                return Outcome::fail (exitInputFile, "cannot read " + inputFile.getFullPathName() + ": not a valid "
                                                       + claimed + " file, or a kind of " + claimed + " this program cannot decode");

            return Outcome::fail (exitInputFile, "unsupported input format: " + inputFile.getFullPathName()
                                                   + " (reads WAV, AIFF and FLAC)");
        }

        const auto numChannels = (int) reader->numChannels;
        const auto sampleRate = reader->sampleRate;
        const auto totalSamples = reader->lengthInSamples;

        if (numChannels < 1 || numChannels > 2)
            return Outcome::fail (exitInputFile, inputFile.getFullPathName() + " has " + juce::String (numChannels)
                                                   + " channels; only mono and stereo files can be rendered");

        if (! (sampleRate > 0.0 && std::isfinite (sampleRate)) || totalSamples < 0)
            return Outcome::fail (exitInputFile, "cannot read " + inputFile.getFullPathName() + ": its header is damaged");

        // The output's format: the input's, or float WAV.
        juce::WavAudioFormat floatWav;
        auto& outputFormat = options.writeFloat ? static_cast<juce::AudioFormat&> (floatWav) : *inputFormat;
        const auto outputFormatName = shortFormatName (outputFormat);
        const auto outputBits = options.writeFloat ? 32 : writableBitDepth (outputFormat, (int) reader->bitsPerSample);

        if (! outputFormat.getFileExtensions().contains (options.output.getFileExtension(), true))
            return Outcome::fail (exitUsage, "OUTPUT " + options.output.getFileName() + " should end in "
                                               + outputFormat.getFileExtensions()[0] + ": "
                                               + (options.writeFloat ? juce::String ("--float writes a 32-bit float WAV")
                                                                     : "it is written in the input's format (" + outputFormatName
                                                                         + "), or as a float WAV with --float"));

        PendingFile output (options.output);
        std::unique_ptr<PendingFile> spectrumFile;

        if (auto check = output.checkTarget ("OUTPUT"); check.failed())
            return check;

        if (options.spectrum != juce::File())
        {
            spectrumFile = std::make_unique<PendingFile> (options.spectrum);

            if (auto check = spectrumFile->checkTarget ("the spectrum picture"); check.failed())
                return check;
        }

        juce::String error;
        auto stream = output.open (error);

        if (stream == nullptr)
            return Outcome::fail (exitOutputWrite, "cannot write " + options.output.getFullPathName() + ": " + error);

        std::unique_ptr<juce::AudioFormatWriter> writer (outputFormat.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels,
                                                                                       outputBits, {}, outputFormatName == "FLAC" ? 5 : 0));

        if (writer == nullptr)
            return Outcome::fail (exitOutputWrite, "cannot write " + options.output.getFullPathName() + ": " + outputFormatName
                                                     + " cannot store " + juce::String (outputBits) + "-bit audio at "
                                                     + juce::String (sampleRate) + " Hz");

        stream.release(); // the writer owns it now

        // The plug-in.
        juce::File bundle;

        if (auto found = findBundle (options, bundle); found.failed())
            return found;

        auto plugin = sorvane::host::loadVST3 (bundle, sampleRate, options.blockSize, error);

        if (plugin == nullptr)
            return Outcome::fail (exitPluginLoad, "cannot load the plug-in: " + error);

        const auto channelSet = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        auto layout = plugin->getBusesLayout();

        if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
            return Outcome::fail (exitPluginLoad, bundle.getFullPathName() + " has no audio input or output");

        layout.inputBuses.getReference (0) = channelSet;
        layout.outputBuses.getReference (0) = channelSet;

        if (! plugin->setBusesLayout (layout))
            return Outcome::fail (exitPluginLoad, bundle.getFullPathName() + " does not take " + channelName (numChannels) + " audio");

        std::array<juce::AudioProcessorParameter*, parameterTable.size()> parameters {};

        for (size_t i = 0; i < parameterTable.size(); ++i)
        {
            parameters[i] = sorvane::host::findParameter (*plugin, parameterTable[i].displayName);

            if (parameters[i] == nullptr)
                return Outcome::fail (exitPluginLoad, bundle.getFullPathName() + " has no " + parameterTable[i].displayName
                                                        + " parameter: is it Sorvane?");
        }

        plugin->setNonRealtime (true);
        plugin->prepareToPlay (sampleRate, options.blockSize);

        for (size_t i = 0; i < parameterTable.size(); ++i)
            if (const auto value = options.values[i])
                parameters[i]->setValueNotifyingHost (parameterTable[i].toNormalised (*value));

        // Hand the settings over with an empty block, then restart processing so
        // that the first sample is already rendered at them, not at a ramp from
        // the defaults.
        juce::AudioBuffer<float> block (numChannels, options.blockSize);
        juce::MidiBuffer midi;
        {
            juce::AudioBuffer<float> empty (block.getArrayOfWritePointers(), numChannels, 0);
            plugin->processBlock (empty, midi);
            plugin->reset();
        }

        // The report's header.
        {
            juce::PluginDescription description;
            sorvane::host::describeVST3 (bundle, description);

            std::cout << "Plug-in   " << description.name << " " << description.version << "  " << bundle.getFullPathName() << "\n"
                      << "Input     " << inputFile.getFullPathName() << "  (" << formatName << ", "
                      << describeDepth (formatName, (int) reader->bitsPerSample, reader->usesFloatingPointData) << ", "
                      << sampleRate << " Hz, " << channelName (numChannels) << ", "
                      << formatSeconds ((double) totalSamples / sampleRate) << ")\n"
                      << "Settings  ";

            for (size_t i = 0; i < parameterTable.size(); ++i)
                std::cout << (i > 0 ? "  " : "") << parameterTable[i].displayName << " " << parameters[i]->getCurrentValueAsText()
                          << " " << parameterTable[i].unit;

            std::cout << "\n"
                      << "Output    " << options.output.getFullPathName() << "  (" << outputFormatName << ", "
                      << describeDepth (outputFormatName, outputBits, false) << ", block " << options.blockSize << ")\n"
                      << std::flush;
        }

        // The render: the whole file in host-sized blocks. The plug-in has no
        // latency and no tail, so the output is exactly as long as the input.
        Levels inputLevels, outputLevels;
        std::unique_ptr<SpectrumAnalyser> inputSpectrum, outputSpectrum;

        if (spectrumFile != nullptr)
        {
            inputSpectrum = std::make_unique<SpectrumAnalyser> (numChannels);
            outputSpectrum = std::make_unique<SpectrumAnalyser> (numChannels);
        }

        Progress progress (totalSamples);
        const auto started = juce::Time::getMillisecondCounterHiRes();

        for (juce::int64 position = 0; position < totalSamples;)
        {
            if (stopRequested.load())
                return Outcome::fail (exitInterrupted, "interrupted; no output written");

            const auto count = (int) juce::jmin ((juce::int64) options.blockSize, totalSamples - position);

            if (! reader->read (&block, 0, count, position, true, true))
                return Outcome::fail (exitInputFile, "cannot read " + inputFile.getFullPathName() + " past sample "
                                                       + juce::String (position) + ": the file is damaged or was cut short");

            juce::AudioBuffer<float> slice (block.getArrayOfWritePointers(), numChannels, count);
            inputLevels.add (slice, count);

            if (inputSpectrum != nullptr)
                inputSpectrum->push (slice, count);

            plugin->processBlock (slice, midi);
            midi.clear();

            outputLevels.add (slice, count);

            if (outputSpectrum != nullptr)
                outputSpectrum->push (slice, count);

            if (! writer->writeFromAudioSampleBuffer (slice, 0, count))
                return Outcome::fail (exitOutputWrite, "cannot write " + options.output.getFullPathName()
                                                         + ": writing failed (disk full or file size limit?)");

            position += count;
            progress.update (position);
        }

        progress.finish();
        plugin->releaseResources();
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

        writer.reset();

        if (! isCompleteOnDisk (outputFormat, output.getTemporary(), totalSamples, numChannels))
            return Outcome::fail (exitOutputWrite, "cannot write " + options.output.getFullPathName()
                                                     + ": the file did not come out complete (disk full or file size limit?)");

        if (spectrumFile != nullptr)
        {
            SpectrumChart chart;
            chart.sampleRate = sampleRate;
            chart.input = inputSpectrum->levelsInDecibels();
            chart.output = outputSpectrum->levelsInDecibels();
            chart.title = "Sorvane: spectrum of " + inputFile.getFileName() + " before and after";

            juce::StringArray settings;

            for (size_t i = 0; i < parameterTable.size(); ++i)
                settings.add (juce::String (parameterTable[i].displayName) + " " + parameters[i]->getCurrentValueAsText()
                              + " " + parameterTable[i].unit);

            chart.subtitle = settings.joinIntoString (",  ") + "   |   " + juce::String (sampleRate / 1000.0, 1) + " kHz, "
                           + channelName (numChannels) + ", " + juce::String (SpectrumAnalyser::fftSize)
                           + "-point Hann FFT averaged over the whole file";

            if (auto written = writeImage (drawSpectrumChart (chart), *spectrumFile); written.failed())
                return written;
        }

        if (! output.commit())
            return Outcome::fail (exitOutputWrite, "cannot write " + options.output.getFullPathName() + ": renaming the finished file failed");

        if (spectrumFile != nullptr && ! spectrumFile->commit())
            return Outcome::fail (exitOutputWrite, "cannot write the spectrum picture " + options.spectrum.getFullPathName());

        std::cout << "\n" << juce::String().paddedRight (' ', 10) << juce::String ("Peak").paddedLeft (' ', 12)
                  << juce::String ("RMS").paddedLeft (' ', 14) << "\n";
        printLevelsRow ("Input", inputLevels);
        printLevelsRow ("Output", outputLevels);
        std::cout << "\nRendered " << formatSeconds ((double) totalSamples / sampleRate) << " of audio in "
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

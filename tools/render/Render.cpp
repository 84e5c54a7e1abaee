/*
 * Renders one audio file through the hosted plug-in. renderFile runs a fixed sequence: open the
 * input, choose and check the outputs, open the writer, find and load the plug-in, print the
 * header, stream the audio with renderAudio, close the writer, draw the optional spectrum chart,
 * commit the files, and print the levels. Each step returns the first failing Outcome unchanged.
 * Output only replaces its targets at the commit calls near the end, so any earlier return leaves
 * the targets unreplaced. stopRequested is the one piece of shared state, and it is polled once
 * per block.
 */
#include "Render.h"

#include "AudioFormats.h"
#include "BundleSearch.h"
#include "Format.h"
#include "HostedExciter.h"
#include "PluginHost.h"
#include "ProgressBar.h"
#include "Spectrum.h"

#include <iostream>

namespace sorvane::render
{
    // This flag is atomic so another thread can set it while renderAudio is running. It is read
    // once at the top of each block.
    std::atomic<bool> stopRequested { false };

    //==============================================================================
    Outcome loadPlugin (const juce::File& bundle, const InputAudio& input, const Options& options, HostedPlugin& plugin)
    {
        juce::String error;
        // The plug-in is prepared for the file's own sample rate and channel count. A null
        // instance means error already holds the reason.
        plugin.instance = tools::loadExciter (bundle, input.sampleRate, options.blockSize, input.numChannels, options.settings, error);

        // Because of short-circuiting, findParameters runs only on a loaded instance. Both kinds
        // of failure report exitPluginLoad.
        if (plugin.instance == nullptr || ! tools::findParameters (*plugin.instance, plugin.parameters, error))
            return Outcome::fail (exitPluginLoad, error);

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

            // The last block is shorter. For example, total 1000 with blockSize 256 gives blocks
            // of 256, 256, 256, then 232. The cast is safe because count never exceeds blockSize.
            const auto count = (int) juce::jmin ((juce::int64) blockSize, total - position);

            // The counter is reset for every block, so the check below sees only this block's
            // short reads. This catches a cut-short file even when read() reports success.
            if (input.stream != nullptr)
                input.stream->resetShortReads();

            if (! input.reader->read (&block, 0, count, position, true, true)
                || (input.stream != nullptr && input.stream->getShortReads() > 0))
                return Outcome::fail (exitInputFile, "cannot read " + input.file.getFullPathName() + " past sample "
                                                       + juce::String (position) + ": the file is damaged or was cut short");

            // The slice wraps the block's channel pointers with just count samples, without
            // copying. The stale tail of block after a short read is therefore never metered,
            // processed or written.
            juce::AudioBuffer<float> slice (block.getArrayOfWritePointers(), numChannels, count);
            // processBlock works in place on the slice, so the input meters must take their
            // reading before it runs.
            meters.input.add (slice, count);

            if (meters.inputSpectrum != nullptr)
                meters.inputSpectrum->push (slice, count);

            plugin.instance->processBlock (slice, midi);
            // The MIDI buffer is cleared so anything the plug-in left in it does not feed into the
            // next block.
            midi.clear();

            meters.output.add (slice, count);

            if (meters.outputSpectrum != nullptr)
                meters.outputSpectrum->push (slice, count);

            if (! output.writer->writeFromAudioSampleBuffer (slice, 0, count))
                return Outcome::fail (exitOutputWrite, "cannot write " + output.file.getTarget().getFullPathName()
                                                         + ": writing failed (disk full or file size limit?)");

            // Position advances only after a successful write. A read failure therefore reports
            // the first sample of the block that failed.
            position += count;

            if (progress)
                progress (position);
        }

        return Outcome::ok();
    }

    //==============================================================================
    namespace
    {
        // The widths 10, 12 and 14 match the heading row that renderFile prints before these rows.
        void printLevelsRow (const char* name, const Levels& levels)
        {
            std::cout << juce::String (name).paddedRight (' ', 10)
                      << (tools::formatDecibels (levels.peakDecibels()) + " dBFS").paddedLeft (' ', 12)
                      << (tools::formatDecibels (levels.rmsDecibels()) + " dBFS").paddedLeft (' ', 14) << "\n";
        }

        Outcome writeChart (const juce::Image& image, const PendingFile& file)
        {
            juce::String error;

            if (auto stream = file.open (error))
            {
                juce::PNGImageFormat png;
                const auto encoded = png.writeImageToStream (image, *stream);
                // The stream is flushed before its status is checked, so a failure in buffered
                // bytes still shows up.
                stream->flush();

                if (encoded && stream->getStatus().wasOk())
                    return Outcome::ok();

                // If encoding failed while the stream stayed fine, this message can be empty, and
                // the ": " suffix below is then left off.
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

        // Both targets are checked before the plug-in loads and before any audio is rendered, so a
        // bad path fails quickly.
        if (auto check = output.file.checkTarget ("OUTPUT"); check.failed())
            return check;

        // A default File means no spectrum picture was asked for. The analysers and the chart
        // exist only when one was.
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
                      << "Settings  " << tools::describe (tools::settingsOf (plugin.parameters), "  ") << "\n"
                      << "Output    " << options.output.getFullPathName() << "  (" << output.formatName << ", "
                      << describeDepth (output.formatName, output.bits, false) << ", block " << options.blockSize << ")\n"
                      << std::flush;
        }

        // The render.
        Meters meters;
        // The analysers are owned here, while meters holds only raw pointers to them. They must
        // therefore outlive renderAudio and the chart below.
        std::unique_ptr<tools::SpectrumAnalyser> inputSpectrum, outputSpectrum;

        if (spectrumFile != nullptr)
        {
            inputSpectrum = std::make_unique<tools::SpectrumAnalyser> (input.numChannels);
            outputSpectrum = std::make_unique<tools::SpectrumAnalyser> (input.numChannels);
            meters.inputSpectrum = inputSpectrum.get();
            meters.outputSpectrum = outputSpectrum.get();
        }

        tools::ProgressBar progress (input.length);
        const auto started = juce::Time::getMillisecondCounterHiRes();

        if (auto rendered = renderAudio (input, plugin, output, options.blockSize, meters,
                                         [&progress] (juce::int64 done) { progress.update (done); });
            rendered.failed())
            return rendered;

        // The progress line is cleared before anything else is printed. The timing measures only
        // the render loop, not closing the writer or drawing the chart.
        progress.clear();
        plugin.instance->releaseResources();
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

        // The writer is closed before commit so the file is complete when it is renamed over the
        // target.
        if (auto closed = closeWriter (input, output); closed.failed())
            return closed;

        if (spectrumFile != nullptr)
        {
            tools::SpectrumChart chart;
            chart.sampleRate = input.sampleRate;
            chart.input = inputSpectrum->levelsInDecibels();
            chart.output = outputSpectrum->levelsInDecibels();
            chart.title = "Sorvane: spectrum of " + input.file.getFileName() + " before and after";
            chart.subtitle = tools::describe (tools::settingsOf (plugin.parameters), ",  ") + "   |   " + juce::String (input.sampleRate / 1000.0, 1) + " kHz, "
                           + tools::channelName (input.numChannels) + ", " + juce::String (tools::SpectrumAnalyser::fftSize)
                           + "-point Hann FFT averaged over the whole file";

            // The chart goes into its pending file before any commit, so a chart failure leaves
            // the audio target unreplaced as well.
            if (auto written = writeChart (tools::drawSpectrumChart (chart), *spectrumFile); written.failed())
                return written;
        }

        // The audio is committed first. If the spectrum commit then fails, the new audio file is
        // already in place.
        if (! output.file.commit())
            return Outcome::fail (exitOutputWrite, "cannot write " + options.output.getFullPathName() + ": renaming the finished file failed");

        if (spectrumFile != nullptr && ! spectrumFile->commit())
            return Outcome::fail (exitOutputWrite, "cannot write the spectrum picture " + options.spectrum.getFullPathName());

        std::cout << "\n" << juce::String().paddedRight (' ', 10) << juce::String ("Peak").paddedLeft (' ', 12)
                  << juce::String ("RMS").paddedLeft (' ', 14) << "\n";
        printLevelsRow ("Input", meters.input);
        printLevelsRow ("Output", meters.output);
        // The audio's duration comes from length divided by rate. For example, 441000 samples at
        // 44100 Hz give 10 seconds.
        std::cout << "\nRendered " << tools::formatSeconds ((double) input.length / input.sampleRate) << " of audio in "
                  << tools::formatSeconds (seconds) << "\n";

        if (spectrumFile != nullptr)
            std::cout << "Spectrum  " << options.spectrum.getFullPathName() << "\n";

        return Outcome::ok();
    }
}

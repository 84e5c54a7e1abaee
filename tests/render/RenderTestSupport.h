#pragma once

#include "HostedExciter.h"
#include "PluginHost.h"
#include "../CommandRunner.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace render_test
{
    inline juce::File renderer()   { return juce::File (SORVANE_RENDER); }
    inline juce::File bundle()     { return juce::File (SORVANE_VST3_BUNDLE); }

    // A folder of its own for each test, removed afterwards.
    class Scratch
    {
    public:
        Scratch()
            : dir (juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("sorvane-render-test-" + juce::Uuid().toString()))
        {
            dir.createDirectory();
        }

        ~Scratch()                                              { dir.deleteRecursively(); }

        juce::File file (const juce::String& name) const        { return dir.getChildFile (name); }

        // Everything in the folder, hidden files included, by name.
        juce::StringArray names() const
        {
            juce::StringArray result;

            for (const auto& entry : std::filesystem::directory_iterator (dir.getFullPathName().toStdString()))
                result.add (juce::String (entry.path().filename().string()));

            result.sort (false);
            return result;
        }

        juce::File dir;
    };

    struct Run
    {
        int exitCode = -1;
        bool timedOut = false;
        juce::String out, err;
    };

    // Runs a program with stdout and stderr kept apart and nothing on stdin;
    // launcher, if given, is the program that runs it (e.g. an emulator).
    inline Run runProgram (const juce::File& program, const juce::StringArray& args,
                           const sorvane::test::CommandOptions& options = {}, const juce::StringArray& launcher = {})
    {
        std::vector<std::string> command;

        for (const auto& part : launcher)
            command.push_back (part.toStdString());

        command.push_back (program.getFullPathName().toStdString());

        for (const auto& arg : args)
            command.push_back (arg.toStdString());

        const auto result = sorvane::test::runCommand (command, options);

        Run run;
        run.exitCode = result.exitCode;
        run.timedOut = result.timedOut;
        run.out = juce::String::fromUTF8 (result.out.data(), (int) result.out.size());
        run.err = juce::String::fromUTF8 (result.err.data(), (int) result.err.size());
        return run;
    }

    // The renderer under test, run as runProgram runs a program.
    inline Run runRenderer (const juce::StringArray& args, const sorvane::test::CommandOptions& options = {},
                            const juce::StringArray& launcher = {})
    {
        return runProgram (renderer(), args, options, launcher);
    }

    // The program with a pseudo-terminal from script(1) for stdin, stdout and
    // stderr; out holds what the terminal showed.
    inline Run runInTerminal (const juce::File& program, const juce::StringArray& args)
    {
        std::vector<std::string> command { program.getFullPathName().toStdString() };

        for (const auto& arg : args)
            command.push_back (arg.toStdString());

        sorvane::test::CommandOptions options;
        options.errorIntoOutput = true;
        const auto result = sorvane::test::runCommand ({ "script", "-qec", sorvane::test::shellCommandLine (command), "/dev/null" }, options);

        Run run;
        run.exitCode = result.exitCode;
        run.out = juce::String::fromUTF8 (result.out.data(), (int) result.out.size());
        return run;
    }

    //==============================================================================
    // Deterministic test material: a decaying three-note chord an octave
    // apart in each channel, with a little noise, peaking around -8 dBFS.
    inline juce::AudioBuffer<float> testSignal (int numChannels, double sampleRate, double seconds)
    {
        juce::AudioBuffer<float> buffer (numChannels, (int) (seconds * sampleRate));
        juce::Random random (1234);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto t = i / sampleRate;
                const auto base = 220.0 * (channel + 1);
                auto x = 0.0;

                for (auto ratio : { 1.0, 1.26, 1.5 })
                    x += std::sin (juce::MathConstants<double>::twoPi * base * ratio * t);

                x = 0.12 * x * std::exp (-1.5 * t) + 0.01 * (random.nextFloat() * 2.0f - 1.0f);
                buffer.setSample (channel, i, (float) x);
            }
        }

        return buffer;
    }

    inline bool writeAudio (const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& audio,
                            double sampleRate, int bits)
    {
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);

        if (stream->failedToOpen())
            return false;

        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(),
                                                                                 bits, {}, 0));
        if (writer == nullptr)
            return false;

        stream.release();
        return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    struct Decoded
    {
        juce::AudioBuffer<float> audio;
        double sampleRate = 0.0;
        int bits = 0;
        bool isFloat = false;
        juce::String formatName;
    };

    inline bool readAudio (const juce::File& file, Decoded& decoded)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return false;

        decoded.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        decoded.sampleRate = reader->sampleRate;
        decoded.bits = (int) reader->bitsPerSample;
        decoded.isFloat = reader->usesFloatingPointData;
        decoded.formatName = reader->getFormatName();
        return reader->read (&decoded.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    }

    //==============================================================================
    // Damaged files, made from good ones.

    // Rewrites the header's length fields so that it claims `frames` sample
    // frames, leaving the audio as it is: the WAV data chunk's size (and the
    // RIFF size), the AIFF COMM frame count (and the SSND and FORM sizes), or
    // the FLAC STREAMINFO total-samples field. The format goes by the file's
    // extension. False if the file is not laid out as expected.
    inline bool claimLength (const juce::File& file, juce::int64 frames)
    {
        juce::MemoryBlock data;

        if (! file.loadFileAsData (data) || data.getSize() < 64)
            return false;

        auto* bytes = static_cast<juce::uint8*> (data.getData());
        const auto size = data.getSize();

        const auto put32 = [bytes] (size_t at, juce::uint64 value, bool bigEndian)
        {
            for (size_t i = 0; i < 4; ++i)
                bytes[at + (bigEndian ? 3 - i : i)] = (juce::uint8) (value >> (8 * i));
        };

        const auto get32 = [bytes] (size_t at, bool bigEndian)
        {
            juce::uint32 value = 0;

            for (size_t i = 0; i < 4; ++i)
                value |= (juce::uint32) bytes[at + (bigEndian ? 3 - i : i)] << (8 * i);

            return value;
        };

        const auto id = [bytes] (size_t at) { return juce::String (reinterpret_cast<const char*> (bytes + at), 4); };

        if (file.hasFileExtension ("flac"))
        {
            // "fLaC", then the STREAMINFO block's 4-byte header; the 36-bit total
            // follows 13 bytes and 4 bits into its body.
            if (id (0) != "fLaC" || (bytes[4] & 0x7f) != 0 || frames >= ((juce::int64) 1 << 36))
                return false;

            bytes[21] = (juce::uint8) ((bytes[21] & 0xf0) | ((frames >> 32) & 0x0f));
            put32 (22, (juce::uint64) frames, true);
        }
        else if (file.hasFileExtension ("wav"))
        {
            if (id (0) != "RIFF" || id (8) != "WAVE")
                return false;

            juce::uint32 blockAlign = 0;
            size_t at = 12;

            for (; at + 8 <= size; at += 8 + ((get32 (at + 4, false) + 1) & ~1u))
            {
                if (id (at) == "fmt ")
                    blockAlign = (juce::uint32) bytes[at + 20] | ((juce::uint32) bytes[at + 21] << 8);
                else if (id (at) == "data")
                    break;
            }

            const auto dataBytes = (juce::uint64) frames * blockAlign;

            if (at + 8 > size || blockAlign == 0 || dataBytes + at > 0xffffffffu)
                return false;

            put32 (at + 4, dataBytes, false);
            put32 (4, dataBytes + at, false);
        }
        else if (file.hasFileExtension ("aiff") || file.hasFileExtension ("aif"))
        {
            if (id (0) != "FORM" || id (8) != "AIFF")
                return false;

            size_t comm = 0, ssnd = 0;

            for (size_t at = 12; at + 8 <= size; at += 8 + ((get32 (at + 4, true) + 1) & ~1u))
            {
                if (id (at) == "COMM")  comm = at;
                if (id (at) == "SSND")  ssnd = at;
            }

            if (comm == 0 || ssnd == 0)
                return false;

            const auto channels = ((juce::uint32) bytes[comm + 8] << 8) | bytes[comm + 9];
            const auto bits = ((juce::uint32) bytes[comm + 14] << 8) | bytes[comm + 15];
            const auto soundBytes = 8 + (juce::uint64) frames * channels * ((bits + 7) / 8);

            if (soundBytes + ssnd > 0xffffffffu)
                return false;

            put32 (comm + 10, (juce::uint64) frames, true);
            put32 (ssnd + 4, soundBytes, true);
            put32 (4, soundBytes + ssnd, true);
        }
        else
        {
            return false;
        }

        return file.replaceWithData (data.getData(), data.getSize());
    }

    // Cuts the file to its first `fraction` of bytes, header and all.
    inline bool cutShort (const juce::File& file, double fraction)
    {
        juce::MemoryBlock data;
        return file.loadFileAsData (data) && file.replaceWithData (data.getData(), (size_t) ((double) data.getSize() * fraction));
    }

    //==============================================================================
    struct Setting
    {
        const char* id;        // the parameter's, as the command line takes it: --<id>
        float value;           // in the parameter's own units
    };

    // The bundle run in this process as a host runs it, with the tools'
    // loading and block loop: the file's rate and channel layout, the
    // settings, then the file in blocks of blockSize, the last one short.
    inline juce::AudioBuffer<float> processInProcess (const juce::AudioBuffer<float>& input, double sampleRate, int blockSize,
                                                      const std::vector<Setting>& settings)
    {
        sorvane::tools::Settings values;

        for (const auto& setting : settings)
        {
            const auto* info = std::find_if (sorvane::parameterInfos.begin(), sorvane::parameterInfos.end(),
                                             [&] (const auto& p) { return juce::String (p.id) == setting.id; });

            if (info == sorvane::parameterInfos.end())
            {
                ADD_FAILURE() << "no parameter " << setting.id;
                return {};
            }

            values[(std::size_t) (info - sorvane::parameterInfos.begin())] = setting.value;
        }

        juce::String error;
        auto plugin = sorvane::tools::loadExciter (bundle(), sampleRate, blockSize, input.getNumChannels(), values, error);

        if (plugin == nullptr)
        {
            ADD_FAILURE() << error;
            return {};
        }

        auto output = input;
        sorvane::tools::processInBlocks (*plugin, output, blockSize);
        return output;
    }

    // Over all channels.
    inline double meanSquare (const juce::AudioBuffer<float>& audio)
    {
        double sum = 0.0;

        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                sum += (double) audio.getSample (channel, i) * audio.getSample (channel, i);

        return audio.getNumSamples() > 0 ? sum / ((double) audio.getNumSamples() * audio.getNumChannels()) : 0.0;
    }

    inline float decibels (double power)
    {
        return power > 0.0 ? (float) (10.0 * std::log10 (power)) : -std::numeric_limits<float>::infinity();
    }
}

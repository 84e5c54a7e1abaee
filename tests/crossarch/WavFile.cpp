/*
 * Reads RIFF/WAVE files of 16-, 24- or 32-bit PCM or 32-bit float into one float vector per
 * channel, and writes such vectors back as 32-bit float WAV. readWav walks the chunks after the
 * 12-byte header, keeping the last fmt and data chunks it meets, then decodes the interleaved
 * little-endian samples. writeFloatWav builds the whole file in memory, a 44-byte header followed
 * by interleaved samples, before a single write.
 */
#include "WavFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace crossarch
{
    namespace
    {
        // Builds the value from the highest byte down, so bytes 0x34 0x12 with a width of 2 give
        // 0x1234; the width must be at most 4.
        std::uint32_t little (const unsigned char* p, int bytes)
        {
            std::uint32_t value = 0;

            for (int i = bytes - 1; i >= 0; --i)
                value = (value << 8) | p[i];

            return value;
        }

        void putLittle (std::string& out, std::uint32_t value, int bytes)
        {
            for (int i = 0; i < bytes; ++i)
                out += (char) ((value >> (8 * i)) & 0xffu);
        }

        // In an extensible file the real tag is the first two bytes of the sub-format, 24 bytes
        // into the fmt body.
        constexpr int pcmFormat = 1, floatFormat = 3, extensibleFormat = 0xfffe;
    }

    bool readWav (const std::string& path, Audio& audio, std::string& error)
    {
        std::ifstream file (path, std::ios::binary);
        // A path that cannot be opened gives an empty vector, which the size check below rejects.
        const std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());

        if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        {
            error = path + ": not a WAV file";
            return false;
        }

        int format = 0, channels = 0, bits = 0;
        const unsigned char* data = nullptr;
        size_t dataSize = 0;

        for (size_t at = 12; at + 8 <= bytes.size();)
        {
            const auto* chunk = bytes.data() + at;
            const size_t size = little (chunk + 4, 4);
            const auto* body = chunk + 8;
            // Clipped to the bytes actually present, so a cut-off data chunk gives fewer frames
            // instead of a read past the end.
            const auto available = std::min (size, bytes.size() - at - 8);

            if (std::memcmp (chunk, "fmt ", 4) == 0 && available >= 16)
            {
                format = (int) little (body, 2);
                channels = (int) little (body + 2, 2);
                audio.sampleRate = little (body + 4, 4);
                bits = (int) little (body + 14, 2);

                if (format == extensibleFormat && available >= 26)
                    format = (int) little (body + 24, 2);
            }
            else if (std::memcmp (chunk, "data", 4) == 0)
            {
                data = body;
                dataSize = available;
            }

            // Chunks are padded to an even length: a 17-byte chunk moves the cursor by 8 + 17 + 1
            // = 26.
            at += 8 + size + (size & 1);
        }

        const auto supported = (format == pcmFormat && (bits == 16 || bits == 24 || bits == 32)) || (format == floatFormat && bits == 32);

        if (data == nullptr || channels < 1 || ! supported)
        {
            error = path + ": not 16-, 24- or 32-bit PCM or 32-bit float audio";
            return false;
        }

        const auto bytesPerSample = bits / 8;
        // Rounds down, dropping a trailing partial frame: 10 bytes of 16-bit stereo give 2 frames.
        const auto frames = dataSize / (size_t) (bytesPerSample * channels);
        // For 16-bit this is 1/32768, so -32768 maps to exactly -1.0; float files compute it but
        // never use it.
        const auto scale = 1.0f / (float) (1u << (bits - 1));
        audio.channels.assign ((size_t) channels, std::vector<float> (frames));

        for (size_t frame = 0; frame < frames; ++frame)
        {
            for (int c = 0; c < channels; ++c)
            {
                const auto* p = data + (frame * (size_t) channels + (size_t) c) * (size_t) bytesPerSample;
                // For 24-bit the shift left by 8 and back copies bit 23 into the top byte, so
                // 0xFFFFFF becomes -1.
                const auto raw = little (p, bytesPerSample);
                float value;

                // A float sample's bits are taken as they stand, so NaN, infinities and subnormals
                // pass through unchanged.
                if (format == floatFormat)
                    std::memcpy (&value, &raw, sizeof value);
                else    // sign-extended from the top bit of the sample's width
                    value = (float) ((std::int32_t) (raw << (32 - bits)) >> (32 - bits)) * scale;

                audio.channels[(size_t) c][frame] = value;
            }
        }

        return true;
    }

    bool writeFloatWav (const std::string& path, const Audio& audio, std::string& error)
    {
        const auto channels = (std::uint32_t) audio.channels.size();
        const auto dataSize = (std::uint32_t) (audio.length() * channels * 4);
        const auto rate = (std::uint32_t) audio.sampleRate;

        std::string out = "RIFF";
        // Counts everything after this field: the 4-byte WAVE tag, the 24-byte fmt chunk and the
        // 8-byte data header make the 36.
        putLittle (out, 36 + dataSize, 4);
        out += "WAVEfmt ";
        putLittle (out, 16, 4);
        putLittle (out, floatFormat, 2);
        putLittle (out, channels, 2);
        putLittle (out, rate, 4);
        // Byte rate and block alignment follow from 4 bytes per sample, e.g. 48000 Hz stereo gives
        // 384000 and 8.
        putLittle (out, rate * channels * 4, 4);
        putLittle (out, channels * 4, 2);
        putLittle (out, 32, 2);
        out += "data";
        putLittle (out, dataSize, 4);

        for (size_t frame = 0; frame < audio.length(); ++frame)
        {
            for (const auto& channel : audio.channels)
            {
                std::uint32_t raw;
                // Copying the bits keeps NaN payloads and the sign of zero exactly as the buffer
                // holds them.
                std::memcpy (&raw, &channel[frame], sizeof raw);
                putLittle (out, raw, 4);
            }
        }

        std::ofstream file (path, std::ios::binary | std::ios::trunc);
        file.write (out.data(), (std::streamsize) out.size());

        // One check covers both the open and the write.
        if (! file.good())
        {
            error = "cannot write " + path;
            return false;
        }

        return true;
    }
}

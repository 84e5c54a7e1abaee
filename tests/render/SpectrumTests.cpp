// The --spectrum chart, loaded back as a picture.
#include "RenderTestSupport.h"

#include <juce_graphics/juce_graphics.h>

#include <set>

using namespace render_test;

namespace
{
    struct SpectrumCase
    {
        const char* name;
        int channels;
        double sampleRate;
        double seconds;      // shorter than one analysis frame takes another path
    };

    const SpectrumCase spectrumCases[] {
        { "Stereo44k",            2, 44100.0, 1.0 },
        { "MonoShorterThanFrame", 1, 96000.0, 0.05 },
    };
}

class SpectrumPicture : public ::testing::TestWithParam<SpectrumCase> {};

TEST_P (SpectrumPicture, IsAFullSizedChartWithBothCurves)
{
    const auto& c = GetParam();
    Scratch scratch;
    juce::WavAudioFormat wav;
    const auto inputFile = scratch.file ("in.wav");
    const auto picture = scratch.file ("spectrum.png");
    ASSERT_TRUE (writeAudio (inputFile, wav, testSignal (c.channels, c.sampleRate, c.seconds), c.sampleRate, 24));

    const auto run = runRenderer ({ "--plugin", bundle().getFullPathName(), "--drive", "90", "--spectrum", picture.getFullPathName(),
                                    inputFile.getFullPathName(), scratch.file ("out.wav").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.contains (picture.getFullPathName())) << "the report should say where the chart went";

    const auto image = juce::ImageFileFormat::loadFrom (picture);
    ASSERT_TRUE (image.isValid()) << "not a readable picture";
    EXPECT_EQ (image.getWidth(), 1200);
    EXPECT_EQ (image.getHeight(), 600);

    // Text, grid and two anti-aliased curves make for many shades; a blank or
    // flat picture has a handful. The curves' own colours must both be there:
    // a strongly blue pixel for the input and a strongly orange one for the output.
    std::set<juce::uint32> shades;
    int bluish = 0, orangish = 0;

    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto pixel = image.getPixelAt (x, y);
            shades.insert (pixel.getARGB());
            bluish += pixel.getBlue() > pixel.getRed() + 50 ? 1 : 0;
            orangish += pixel.getRed() > pixel.getBlue() + 120 ? 1 : 0;
        }
    }

    EXPECT_GT (shades.size(), 200u);
    EXPECT_GT (bluish, 300) << "no input curve";
    EXPECT_GT (orangish, 300) << "no output curve";
}

INSTANTIATE_TEST_SUITE_P (Files, SpectrumPicture, ::testing::ValuesIn (spectrumCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

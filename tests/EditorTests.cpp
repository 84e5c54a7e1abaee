/*
 * Checks the plug-in editor against the painted background: where its five rotary knobs sit, how
 * they look, and that each lands on its disc in the picture. The `knobs` table drives most tests,
 * and each row is resolved against a live editor through the fixture's `slider`. Further tests
 * follow values both ways between knobs and parameters, including typed text, clamping and
 * double-click reset, and restored state. They also cover editors of two instances side by side
 * and editors opened while the audio thread runs. On Windows, a screenshot of the real window is
 * compared with the editor's own painting.
 */
#include "ui/PluginEditor.h"
#include "StressSupport.h"
#include "TestHelpers.h"

#include <BinaryData.h>

#include <atomic>
#include <thread>

#if defined (_WIN32)
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#endif

using namespace testing_helpers;

namespace
{
    // One row per knob. `slider` is a member pointer, so the table can name an editor's slider
    // before any editor exists.
    struct KnobSpec
    {
        juce::Slider SorvaneAudioProcessorEditor::* slider;
        const juce::String* id;
        // In editor coordinates, as the slider's getBounds reports them.
        juce::Rectangle<int> bounds;
        juce::Point<int> centre;   // of the rotary area under the value box
        int discRadius;            // of the disc in the picture, editor pixels
        const char* suffix;
        juce::Colour disc;
    };

    // The disc colours in the painted picture, matched within 3 per channel by isNear.
    const juce::Colour blue (46, 163, 248), green (20, 196, 122);

    // Centres follow from the bounds below a 20-pixel value box. For Drive, x is 79 + 174 / 2 =
    // 166, and the rotary area spans 102 to 256, so y is 102 + 154 / 2 = 179. For Input it is 312
    // + 60 / 2 = 342.
    const KnobSpec knobs[] {
        { &SorvaneAudioProcessorEditor::driveSlider,  &driveID,  { 79, 82, 174, 174 },  { 166, 179 }, 76, " %",  blue },
        { &SorvaneAudioProcessorEditor::toneSlider,   &toneID,   { 548, 82, 174, 174 }, { 635, 179 }, 76, " %",  blue },
        { &SorvaneAudioProcessorEditor::inputSlider,  &inputID,  { 265, 292, 80, 80 },  { 305, 342 }, 29, " dB", green },
        { &SorvaneAudioProcessorEditor::mixSlider,    &mixID,    { 361, 292, 80, 80 },  { 401, 342 }, 29, " %",  green },
        { &SorvaneAudioProcessorEditor::outputSlider, &outputID, { 456, 292, 80, 80 },  { 496, 342 }, 29, " dB", green },
    };

    // The value box is the slider's first Label child; nullptr if it has none, which only the
    // layout test guards against.
    juce::Label* valueBoxOf (juce::Slider& slider)
    {
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label;
        return nullptr;
    }

    // Compares red, green and blue each within an absolute tolerance on 0 to 255; alpha is
    // ignored.
    bool isNear (juce::Colour a, juce::Colour b, int tolerance)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }

    // Each test gets a fresh processor and editor. `processor` is declared first, so the editor is
    // built after it and destroyed before it.
    class EditorTest : public ::testing::Test
    {
    protected:
        SorvaneAudioProcessor processor;
        // Assumes createEditor returns this editor class; the knobs' member pointers need it.
        std::unique_ptr<SorvaneAudioProcessorEditor> editor { static_cast<SorvaneAudioProcessorEditor*> (processor.createEditor()) };

        juce::Slider& slider (const KnobSpec& k)    { return (*editor).*(k.slider); }
    };
}

TEST_F (EditorTest, FixedSizeWithFiveKnobsWhereThePictureHasItsDiscs)
{
    EXPECT_EQ (editor->getWidth(), 800);
    EXPECT_EQ (editor->getHeight(), 400);
    EXPECT_FALSE (editor->isResizable());

    for (const auto& k : knobs)
    {
        auto& s = slider (k);
        SCOPED_TRACE (k.id->toStdString());
        EXPECT_EQ (s.getBounds(), k.bounds);
        EXPECT_EQ (s.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::TextBoxAbove);
        EXPECT_TRUE (s.isTextBoxEditable());
        EXPECT_EQ (s.getTextBoxWidth(), 80);
        EXPECT_EQ (s.getTextBoxHeight(), 20);
        EXPECT_EQ (s.getTextValueSuffix(), k.suffix);
        // A transparent outline leaves the picture visible around the value box.
        EXPECT_EQ (s.findColour (juce::Slider::textBoxOutlineColourId), juce::Colours::transparentWhite);
        EXPECT_TRUE (s.isVisible());

        auto* box = valueBoxOf (s);
        ASSERT_NE (box, nullptr);
        // The box is moved into editor coordinates by adding the slider's position, then its
        // centre must match the knob's. For Drive, an 80-wide box at x 47 inside the slider gives
        // 79 + 47 + 40 = 166.
        EXPECT_EQ (box->getBounds().withPosition (s.getPosition() + box->getPosition()).getCentreX(), k.bounds.getCentreX());
        EXPECT_EQ (box->getY(), 0);
        EXPECT_EQ (box->getWidth(), 80);
        EXPECT_EQ (box->getHeight(), 20);
    }

    // The thumb is white, while the ring and fill are transparent, so the picture's disc shows
    // under the thumb.
    auto& lookAndFeel = editor->getLookAndFeel();
    EXPECT_EQ (lookAndFeel.findColour (juce::Slider::thumbColourId), juce::Colours::white);
    EXPECT_EQ (lookAndFeel.findColour (juce::Slider::rotarySliderOutlineColourId), juce::Colours::transparentWhite);
    EXPECT_EQ (lookAndFeel.findColour (juce::Slider::rotarySliderFillColourId), juce::Colours::transparentWhite);
}

TEST_F (EditorTest, EachKnobCentreFallsOnItsDiscInThePaintedWindow)
{
    // The picture is 1600 by 800, twice the editor in each direction. The snapshot below is taken
    // at scale 1, in editor pixels, as the table's centres and radii are.
    const auto picture = juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);
    ASSERT_TRUE (picture.isValid());
    EXPECT_EQ (picture.getWidth(), 1600);
    EXPECT_EQ (picture.getHeight(), 800);

    const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());

    for (const auto& k : knobs)
    {
        SCOPED_TRACE (k.id->toStdString());
        EXPECT_TRUE (isNear (snapshot.getPixelAt (k.centre.x, k.centre.y), k.disc, 3));

        // Just outside the disc, left and right (the thumb travels inside it), is background.
        for (int side : { -1, 1 })
        {
            // Six pixels past the disc's edge: for Drive, x = 166 ± 82, that is 84 and 248, must
            // be dark.
            const auto outside = snapshot.getPixelAt (k.centre.x + side * (k.discRadius + 6), k.centre.y);
            EXPECT_LT (outside.getBrightness(), 0.25f) << outside.toDisplayString (false);
        }
    }
}

TEST_F (EditorTest, KnobsAndParametersFollowEachOther)
{
    for (const auto& k : knobs)
    {
        auto& s = slider (k);
        auto* parameter = processor.parameters.getParameter (*k.id);
        SCOPED_TRACE (k.id->toStdString());

        // Knob to parameter, snapped to the parameter's step.
        s.setValue (s.getMinimum() + 0.25 * (s.getMaximum() - s.getMinimum()) + 0.004, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (getParameter (processor, *k.id), (float) (s.getMinimum() + 0.25 * (s.getMaximum() - s.getMinimum())));

        // Parameter to knob.
        parameter->setValueNotifyingHost (0.75f);
        // convertFrom0to1 maps the normalised 0.75 into the knob's range; for Drive that is 75.
        EXPECT_DOUBLE_EQ (s.getValue(), parameter->convertFrom0to1 (0.75f));
        EXPECT_EQ (valueBoxOf (s)->getText(), parameter->getCurrentValueAsText() + k.suffix);
    }

    // After the loop Drive is still at 0.75, shown with two decimals and its suffix.
    EXPECT_EQ (valueBoxOf (editor->driveSlider)->getText(), "75.00 %");
    // Unlike setValueNotifyingHost, setParameter takes the value in its own units, here 0 dB.
    setParameter (processor, inputID, 0.0f);
    EXPECT_EQ (valueBoxOf (editor->inputSlider)->getText(), "0 dB");
}

TEST_F (EditorTest, TypedValuesWithOrWithoutTheSuffixAndClampedToTheRange)
{
    struct Case { const char* typed; float expected; };
    auto* box = valueBoxOf (editor->driveSlider);

    // In order: a plain number, a number with its suffix, one above Drive's maximum that clamps to
    // 100, one below that clamps to 0, and the minimum itself.
    for (const auto& c : { Case { "42", 42.0f }, Case { "42.5 %", 42.5f }, Case { "150", 100.0f }, Case { "-3", 0.0f }, Case { "0", 0.0f } })
    {
        box->setText (c.typed, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (getParameter (processor, driveID), c.expected) << c.typed;
    }

    valueBoxOf (editor->outputSlider)->setText ("-30 dB", juce::sendNotificationSync);
    // -30 dB lies below Output's range and clamps to its bottom, -24 dB.
    EXPECT_FLOAT_EQ (getParameter (processor, outputID), -24.0f);
}

TEST_F (EditorTest, DoubleClickReturnsToTheDefault)
{
    for (const auto& k : knobs)
    {
        auto& s = slider (k);
        auto* parameter = processor.parameters.getParameter (*k.id);
        parameter->setValueNotifyingHost (0.9f);

        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        // A two-click event at the slider's centre, with the slider as both its component and
        // originator; the handler is called directly, with no window on screen.
        const juce::MouseEvent doubleClick (source, s.getLocalBounds().getCentre().toFloat(), {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                            &s, &s, now, s.getLocalBounds().getCentre().toFloat(), now, 2, false);
        s.mouseDoubleClick (doubleClick);

        // Both sides are normalised, so knobs of any range compare alike.
        EXPECT_FLOAT_EQ (parameter->getValue(), parameter->getDefaultValue()) << k.id->toStdString();
    }
}

TEST (Editor, ARestoredStateMovesTheKnobsAndANewEditorShowsCurrentValues)
{
    SorvaneAudioProcessor source;
    setParameter (source, driveID, 12.0f);
    setParameter (source, outputID, -6.0f);
    const auto chunk = saveState (source);

    SorvaneAudioProcessor processor;
    std::unique_ptr<SorvaneAudioProcessorEditor> editor (static_cast<SorvaneAudioProcessorEditor*> (processor.createEditor()));
    // The restore happens while an editor is open, and the knobs are checked straight after it,
    // without any message loop running.
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (editor->driveSlider.getValue(), 12.0);
    EXPECT_EQ (editor->outputSlider.getValue(), -6.0);

    // Mix is moved with no editor open, so the new editor must read the current values, not ones
    // it kept.
    editor.reset();
    setParameter (processor, mixID, 33.0f);
    editor.reset (static_cast<SorvaneAudioProcessorEditor*> (processor.createEditor()));
    EXPECT_EQ (editor->driveSlider.getValue(), 12.0);
    EXPECT_EQ (editor->mixSlider.getValue(), 33.0);
}

TEST (Editor, TwoEditorsOfTwoInstancesLiveSideBySide)
{
    SorvaneAudioProcessor a, b;
    std::unique_ptr<juce::AudioProcessorEditor> first (a.createEditor()), second (b.createEditor());
    // The first editor paints and is destroyed before the second paints. The second must still
    // show Drive's disc at 166, 179 and keep its white thumb.
    first->createComponentSnapshot (first->getLocalBounds());

    first.reset();
    const auto snapshot = second->createComponentSnapshot (second->getLocalBounds());
    EXPECT_TRUE (isNear (snapshot.getPixelAt (166, 179), blue, 3));
    EXPECT_EQ (second->getLookAndFeel().findColour (juce::Slider::thumbColourId), juce::Colours::white);

    setParameter (b, toneID, 5.0f);
    // The second editor follows its own instance, b.
    EXPECT_EQ (static_cast<SorvaneAudioProcessorEditor&> (*second).toneSlider.getValue(), 5.0);
}

// Editors opened, painted and closed one after another while the audio
// thread runs and moves Drive: each lives across at least one block, each
// paints its picture, and the audio stays clean throughout.
TEST (Editor, OpeningAndClosingWhileAudioRunsIsSafe)
{
    SorvaneAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    stress::OutputAudit audit;

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random random (1);

        while (running)
        {
            fillNoise (buffer, random, 0.5f);
            processor.processBlock (buffer, midi);
            audit.check (buffer, 2, 256);
            // Drive moves on the audio thread after every block, while editors come and go on this
            // one.
            processor.parameters.getParameter (driveID)->setValueNotifyingHost (random.nextFloat());
            ++blocks;
        }
    });

    for (int i = 0; i < 20; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

        // Waits for one more block to finish, so each editor lives across at least one.
        for (const auto before = blocks.load(); blocks.load() == before;)
            std::this_thread::yield();

        // The tone knob's disc: Tone stands still here, so nothing is drawn over it.
        const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
        // 635, 179 is Tone's centre in the table.
        EXPECT_TRUE (isNear (snapshot.getPixelAt (635, 179), blue, 3)) << "editor " << i;
    }

    // The audio thread must be joined before the audit it writes is read.
    running = false;
    audio.join();
    EXPECT_TRUE (audit.passed()) << audit.describe();
}

#if JUCE_WINDOWS
namespace
{
    // What the display shows in an area of the screen, read back through the
    // screen's device context as a screenshot tool reads it.
    juce::Image captureScreen (juce::Rectangle<int> area)
    {
        const auto width = area.getWidth(), height = area.getHeight();
        // Cleared to black, so if GetDIBits fails the test sees a black shot rather than leftover
        // memory.
        juce::Image shot (juce::Image::RGB, width, height, true);

        auto* screen = GetDC (nullptr);
        auto* memory = CreateCompatibleDC (screen);
        auto* bitmap = CreateCompatibleBitmap (screen, width, height);
        auto* previous = SelectObject (memory, bitmap);
        BitBlt (memory, 0, 0, width, height, screen, area.getX(), area.getY(), SRCCOPY);
        // The bitmap is selected out again before GetDIBits reads it, as GetDIBits requires.
        SelectObject (memory, previous);

        BITMAPINFO info {};
        info.bmiHeader.biSize = sizeof (BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        // A negative height gives rows top first, matching the image's y.
        info.bmiHeader.biHeight = -height;   // top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        std::vector<juce::uint32> pixels ((size_t) (width * height));

        // A 32-bit BI_RGB pixel holds 0x00RRGGBB; adding full alpha gives the ARGB value
        // juce::Colour expects.
        if (GetDIBits (memory, bitmap, 0, (UINT) height, pixels.data(), &info, DIB_RGB_COLORS) == height)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    shot.setPixelAt (x, y, juce::Colour (0xff000000 | pixels[(size_t) (y * width + x)]));

        // Frees the GDI objects in reverse order of creation.
        DeleteObject (bitmap);
        DeleteDC (memory);
        ReleaseDC (nullptr, screen);
        return shot;
    }

    // Runs the window's messages, its paints among them, for a while.
    void pumpMessages (int milliseconds)
    {
        for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
             juce::Time::getMillisecondCounter() < end;)
        {
            MSG message;

            // Empties the queue, then sleeps 10 ms, until the deadline passes.
            while (PeekMessage (&message, nullptr, 0, 0, PM_REMOVE))
            {
                TranslateMessage (&message);
                DispatchMessage (&message);
            }

            Sleep (10);
        }
    }
}

// The editor in a window of its own on the desktop: a screenshot of the display
// shows the picture, decoded through Windows' own codecs, and each knob on its
// disc where the Linux build puts it. The screenshot is left beside the test
// as editor-on-screen.png.
TEST_F (EditorTest, OnScreenTheWindowShowsThePictureWithEachKnobOnItsDisc)
{
    editor->setTopLeftPosition (60, 60);
    editor->addToDesktop (0);
    // Always on top, so no other window covers the area when the screen is read.
    editor->setAlwaysOnTop (true);
    editor->setVisible (true);
    editor->toFront (false);
    // 1.5 s of messages lets the window appear and paint before the capture.
    pumpMessages (1500);

    const auto shot = captureScreen (editor->getScreenBounds());
    juce::FileOutputStream out (juce::File::getCurrentWorkingDirectory().getChildFile ("editor-on-screen.png"));
    // Rewinds and truncates, since the stream would otherwise append to an earlier run's file.
    out.setPosition (0);
    out.truncate();
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (shot, out));

    for (const auto& k : knobs)
    {
        SCOPED_TRACE (k.id->toStdString());
        EXPECT_TRUE (isNear (shot.getPixelAt (k.centre.x, k.centre.y), k.disc, 3))
            << shot.getPixelAt (k.centre.x, k.centre.y).toDisplayString (false);

        for (int side : { -1, 1 })
        {
            const auto outside = shot.getPixelAt (k.centre.x + side * (k.discRadius + 6), k.centre.y);
            EXPECT_LT (outside.getBrightness(), 0.25f) << outside.toDisplayString (false);
        }
    }

    // The rest of the window is the picture as the editor paints it (the
    // value boxes' text aside).
    const auto painted = editor->createComponentSnapshot (editor->getLocalBounds());
    int same = 0;

    for (int y = 0; y < painted.getHeight(); ++y)
        for (int x = 0; x < painted.getWidth(); ++x)
            same += isNear (shot.getPixelAt (x, y), painted.getPixelAt (x, y), 3) ? 1 : 0;

    // More than 98% of pixels must match. At 800 by 400, that is over 313,600 of 320,000, which
    // leaves room for the value boxes' text.
    EXPECT_GT (same, painted.getWidth() * painted.getHeight() * 98 / 100);
    // Taken off the desktop before the fixture destroys the editor.
    editor->removeFromDesktop();
}
#endif

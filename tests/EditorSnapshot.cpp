// Writes a picture of the plug-in window as a host shows it, for the README:
//   sorvane_editor_snapshot OUTPUT.png
#include "ui/PluginEditor.h"

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }

    // Components and the look and feel need JUCE's GUI side set up first, so this initialiser must
    // outlive the editor below.
    juce::ScopedJuceInitialiser_GUI juce;
    SorvaneAudioProcessor processor;
    // setValueNotifyingHost takes normalised positions from 0 to 1, not the values the knobs show.
    processor.parameters.getParameter (driveID)->setValueNotifyingHost (0.72f);
    processor.parameters.getParameter (toneID)->setValueNotifyingHost (0.55f);
    processor.parameters.getParameter (mixID)->setValueNotifyingHost (0.65f);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    // The last argument doubles the scale, so the PNG has twice the editor's width and height;
    // true takes in its child components.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 2.0f);

    juce::File output (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    // A JUCE FileOutputStream appends to a file that already exists, so an old picture is removed
    // first.
    output.deleteFile();
    juce::FileOutputStream stream (output);
    juce::PNGImageFormat png;

    // Exit codes: 2 for wrong usage, 1 when the PNG cannot be written, 0 after printing where it
    // went.
    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::fprintf (stderr, "could not write %s\n", output.getFullPathName().toRawUTF8());
        return 1;
    }

    std::printf ("%s\n", output.getFullPathName().toRawUTF8());
    return 0;
}

// Which Sorvane.vst3 the renderer loads when no --plugin is given: the one
// built beside it in a build tree first, then the installed ones. HOME points
// at a folder of the test's own, so what this machine has in ~/.vst3 plays no
// part.
#include "RenderTestSupport.h"

#include <filesystem>

using namespace render_test;

namespace
{
    namespace fs = std::filesystem;

    // The renderer's and the bundle's places inside a build tree, as this
    // build has them ("tools/sorvane-render", "Sorvane_artefacts/Release/...").
    juce::String rendererInTree()   { return renderer().getRelativePathFrom (juce::File (SORVANE_BINARY_DIR)); }
    // Where the bundle sits relative to the build directory, so that a symlink can be put at the
    // same relative spot inside the scratch tree, beside a copied renderer that stands at the
    // renderer's relative spot there.
    juce::String bundleInTree()     { return bundle().getRelativePathFrom (juce::File (SORVANE_BINARY_DIR)); }

    // The plug-in path on the report's first line.
    juce::String loadedBundle (const juce::String& report)
    {
        // A report with no lines gives an empty string here, because juce::StringArray's
        // operator[] returns an empty string when the index is out of range.
        const auto line = juce::StringArray::fromLines (report)[0];
        // The path is whatever follows the last double space on the line; a first line not
        // starting with "Plug-in " yields an empty string, so the comparison fails and prints the
        // report.
        return line.startsWith ("Plug-in ") ? line.fromLastOccurrenceOf ("  ", false, false) : juce::String();
    }

    // Only HOME is set, so ~/.vst3 resolves to the scratch folder's "home/.vst3" and the machine's
    // own ~/.vst3 is never searched.
    sorvane::test::CommandOptions withHome (const juce::File& home)
    {
        sorvane::test::CommandOptions options;
        options.environment.push_back ({ "HOME", home.getFullPathName().toStdString() });
        return options;
    }

    // A symlink rather than a copy keeps each case cheap. The result reflects only the symlink
    // call, because that call overwrites the error left by create_directories.
    bool linkTo (const juce::File& target, const juce::File& link)
    {
        std::error_code error;
        fs::create_directories (link.getParentDirectory().getFullPathName().toStdString(), error);
        fs::create_directory_symlink (target.getFullPathName().toStdString(), link.getFullPathName().toStdString(), error);
        return ! error;
    }

    // Each row places the bundle in some of the searched spots and names the spot whose path the
    // renderer must report.
    struct SearchCase
    {
        const char* name;
        bool copyInBuildTree;   // false: the real build tree's renderer
        bool markedAsBuildTree; // the copy's tree has a CMakeCache.txt
        bool builtInTree;       // the copy's tree has the bundle
        bool inHome;            // ~/.vst3 has the bundle
        const char* expected;   // "tree", "home" or "build" (the real one)
    };

    // The name field becomes the test's name through the generator passed to
    // INSTANTIATE_TEST_SUITE_P.
    const SearchCase searchCases[] {
        { "BuildTreeWithNothingInstalled",  false, true,  true,  false, "build" },
        { "BuildTreeBeforeHome",            true,  true,  true,  true,  "tree" },
        { "HomeWhenTheTreeHasNoBundleYet",  true,  true,  false, true,  "home" },
        { "HomeWhenNotInABuildTree",        true,  false, true,  true,  "home" },
    };
}

class BundleSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P (BundleSearch, LoadsTheFirstOfBuildTreeThenInstalled)
{
    const auto& c = GetParam();
    Scratch scratch;
    const auto home = scratch.file ("home");
    const auto tree = scratch.file ("tree");
    ASSERT_TRUE (home.createDirectory());

    // Left as is, the real renderer runs from the real build tree, which already holds the real
    // bundle ("build").
    auto program = renderer();

    if (c.copyInBuildTree)
    {
        // Placing the copy at the renderer's relative path makes the scratch folder its build
        // tree: tree/tools/sorvane-render.
        program = tree.getChildFile (rendererInTree());
        ASSERT_TRUE (program.getParentDirectory().createDirectory());
        std::error_code error;
        fs::copy_file (renderer().getFullPathName().toStdString(), program.getFullPathName().toStdString(), error);
        ASSERT_FALSE (error) << error.message();

        // Without CMakeCache.txt the tree counts as no build tree, so HomeWhenNotInABuildTree
        // expects home even though the tree holds the bundle.
        if (c.markedAsBuildTree)
            ASSERT_TRUE (tree.getChildFile ("CMakeCache.txt").replaceWithText ("# a build tree\n"));

        if (c.builtInTree)
            ASSERT_TRUE (linkTo (bundle(), tree.getChildFile (bundleInTree())));
    }

    if (c.inHome)
        ASSERT_TRUE (linkTo (bundle(), home.getChildFile (".vst3/Sorvane.vst3")));

    juce::WavAudioFormat wav;
    // The renderer needs an input file: two channels, 0.1 s at 44100 Hz, 16-bit.
    ASSERT_TRUE (writeAudio (scratch.file ("in.wav"), wav, testSignal (2, 44100.0, 0.1), 44100.0, 16));

    // No --plugin is passed, so the renderer has to search for the bundle itself.
    const auto run = runProgram (program, { scratch.file ("in.wav").getFullPathName(), scratch.file ("out.wav").getFullPathName() },
                                 withHome (home));
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // Any value other than "tree" or "home" means the real bundle.
    const auto expected = juce::String (c.expected) == "tree" ? tree.getChildFile (bundleInTree())
                        : juce::String (c.expected) == "home" ? home.getChildFile (".vst3/Sorvane.vst3")
                                                              : bundle();
    // The full paths are compared without resolving links. The home and tree links point at the
    // real bundle, so only the reported link path shows which spot won.
    EXPECT_EQ (loadedBundle (run.out), expected.getFullPathName()) << run.out;
    EXPECT_TRUE (scratch.file ("out.wav").existsAsFile());
}

INSTANTIATE_TEST_SUITE_P (Cases, BundleSearch, ::testing::ValuesIn (searchCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (BundleSearch, NamesEveryPlaceItLookedWhenNothingIsFound)
{
    // A system-wide install sits on the search path and would always be found, so no run could
    // reach the not-found case.
    for (const auto* installed : { "/usr/lib/vst3/Sorvane.vst3", "/usr/local/lib/vst3/Sorvane.vst3" })
        if (juce::File (installed).exists())
            GTEST_SKIP() << installed << " is installed on this machine, so something is always found";

    Scratch scratch;
    const auto home = scratch.file ("home");
    const auto tree = scratch.file ("tree");
    // A tree marked by CMakeCache.txt but holding no bundle, so the build-tree spot is searched
    // and comes up empty.
    const auto program = tree.getChildFile (rendererInTree());
    ASSERT_TRUE (home.createDirectory());
    ASSERT_TRUE (program.getParentDirectory().createDirectory());
    ASSERT_TRUE (tree.getChildFile ("CMakeCache.txt").replaceWithText ("# a build tree, nothing built\n"));

    std::error_code error;
    fs::copy_file (renderer().getFullPathName().toStdString(), program.getFullPathName().toStdString(), error);
    ASSERT_FALSE (error) << error.message();

    juce::WavAudioFormat wav;
    ASSERT_TRUE (writeAudio (scratch.file ("in.wav"), wav, testSignal (1, 44100.0, 0.1), 44100.0, 16));

    const auto run = runProgram (program, { scratch.file ("in.wav").getFullPathName(), scratch.file ("out.wav").getFullPathName() },
                                 withHome (home));
    // Exit code 4 is what the renderer returns when no bundle is found.
    EXPECT_EQ (run.exitCode, 4);

    // The second spot is two folders above the renderer's own folder: for
    // tree/tools/sorvane-render it is tree/lib/vst3/Sorvane.vst3, the layout of an install prefix.
    const auto inOrder = juce::StringArray { tree.getChildFile (bundleInTree()).getFullPathName(),
                                             program.getParentDirectory().getParentDirectory().getChildFile ("lib/vst3/Sorvane.vst3").getFullPathName(),
                                             home.getChildFile (".vst3/Sorvane.vst3").getFullPathName(),
                                             "/usr/lib/vst3/Sorvane.vst3", "/usr/local/lib/vst3/Sorvane.vst3" };

    // startsWith allows further text after the message.
    EXPECT_TRUE (run.err.startsWith ("sorvane-render: no Sorvane.vst3 found (looked in " + inOrder.joinIntoString (", ")
                                     + "); give its path with --plugin")) << run.err;
    // A failed search must leave no output file behind.
    EXPECT_FALSE (scratch.file ("out.wav").exists());
}

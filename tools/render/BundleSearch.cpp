#include "BundleSearch.h"

namespace sorvane::render
{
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
}

// Reading plug-in descriptions from one bundle or from an LV2 path, finding a
// plug-in among them and its UIs, and making instances of it.

#include "Lv2World.h"
#include "Lv2Instance.h"
#include "Lv2Lilv.h"

#include <cmath>
#include <filesystem>

namespace sorvane::host
{
    bool Lv2World::Impl::hasPlugins() const
    {
        // True once at least one plug-in description was loaded, from a bundle or from the path.
        return lilv_plugins_size (lilv_world_get_all_plugins (world)) > 0;
    }

    // Null when the URI node cannot be made or when no loaded plug-in has that URI.
    const LilvPlugin* Lv2World::Impl::findPlugin (const std::string& uri) const
    {
        const auto node = uriNode (world, uri.c_str());
        return node.isValid() ? lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node) : nullptr;
    }

    //==============================================================================
    Lv2World::Lv2World (std::shared_ptr<Impl> i) : impl (std::move (i)) {}
    Lv2World::~Lv2World() = default;

    std::unique_ptr<Lv2World> Lv2World::loadBundle (const std::string& bundleDirectory, std::string& errorMessage)
    {
        namespace fs = std::filesystem;
        std::error_code error;
        const auto directory = fs::absolute (bundleDirectory, error);

        // A failure to make the path absolute, or to check it, is reported the same way as a
        // folder without a manifest.ttl.
        if (error || ! fs::is_regular_file (directory / "manifest.ttl", error))
        {
            errorMessage = "no LV2 bundle (a folder with a manifest.ttl) at " + bundleDirectory;
            return nullptr;
        }

        auto impl = std::make_shared<Impl>();

        // lilv takes a bundle as a file URI ending in a slash.
        auto path = directory.lexically_normal().string();

        // The path is absolute here, so it is never empty, and back() has a character to read.
        if (path.back() != '/')
            path += '/';

        const Node bundle (lilv_new_file_uri (impl->world, nullptr, path.c_str()));
        lilv_world_load_bundle (impl->world, bundle);

        // A manifest that names no plug-in yields no world at all, so every world this returns
        // holds at least one plug-in.
        if (! impl->hasPlugins())
        {
            errorMessage = "the bundle at " + bundleDirectory + " describes no plug-in";
            return nullptr;
        }

        return std::unique_ptr<Lv2World> (new Lv2World (std::move (impl)));
    }

    std::unique_ptr<Lv2World> Lv2World::loadPath (const std::string& lv2Path, std::string& errorMessage)
    {
        auto impl = std::make_shared<Impl>();

        // An empty path leaves lilv's LV2_PATH option unset, so lilv falls back to the environment
        // or its default path.
        if (! lv2Path.empty())
        {
            const Node path (lilv_new_string (impl->world, lv2Path.c_str()));
            lilv_world_set_option (impl->world, LILV_OPTION_LV2_PATH, path);
        }

        lilv_world_load_all (impl->world);

        if (! impl->hasPlugins())
        {
            errorMessage = "no LV2 plug-in on the path "
                           + (lv2Path.empty() ? std::string ("of LV2_PATH or lilv's default") : lv2Path);
            return nullptr;
        }

        return std::unique_ptr<Lv2World> (new Lv2World (std::move (impl)));
    }

    std::vector<std::string> Lv2World::pluginUris() const
    {
        std::vector<std::string> result;
        const auto* plugins = lilv_world_get_all_plugins (impl->world);

        // The URIs come in the order lilv keeps its plug-in collection.
        LILV_FOREACH (plugins, i, plugins)
            result.push_back (asString (lilv_plugin_get_uri (lilv_plugins_get (plugins, i))));

        return result;
    }

    std::string Lv2World::bundleDirectory (const std::string& pluginUri) const
    {
        const auto* plugin = impl->findPlugin (pluginUri);

        if (plugin == nullptr)
            return {};

        // Turns the bundle's file URI into a local path. The result is empty when lilv cannot
        // parse it; the string lilv allocated is released with lilv_free.
        char* path = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_bundle_uri (plugin)), nullptr);
        std::string result (path != nullptr ? path : "");
        lilv_free (path);
        return result;
    }

    std::vector<Lv2UiDescription> Lv2World::uisOf (const std::string& pluginUri) const
    {
        std::vector<Lv2UiDescription> result;
        const auto* plugin = impl->findPlugin (pluginUri);
        LilvUIs* uis = plugin != nullptr ? lilv_plugin_get_uis (plugin) : nullptr;

        if (uis == nullptr)
            return result;

        // Gives an empty path for a missing URI or for one lilv cannot parse as a file URI.
        const auto pathOf = [] (const LilvNode* fileUri)
        {
            char* path = fileUri != nullptr ? lilv_file_uri_parse (lilv_node_as_uri (fileUri), nullptr) : nullptr;
            std::string text (path != nullptr ? path : "");
            lilv_free (path);
            return text;
        };

        LILV_FOREACH (uis, i, uis)
        {
            const auto* ui = lilv_uis_get (uis, i);
            Lv2UiDescription description;
            description.uri = asString (lilv_ui_get_uri (ui));
            description.bundleDirectory = pathOf (lilv_ui_get_bundle_uri (ui));
            description.binary = pathOf (lilv_ui_get_binary_uri (ui));

            // Each UI may have several classes, and all of them are listed.
            const auto* classes = lilv_ui_get_classes (ui);

            LILV_FOREACH (nodes, c, classes)
                description.classes.push_back (asString (lilv_nodes_get (classes, c)));

            result.push_back (std::move (description));
        }

        lilv_uis_free (uis);
        return result;
    }

    // Uses the same map as instances made from this world, so an ID returned here matches what its
    // plug-ins see.
    uint32_t Lv2World::map (const std::string& uri)   { return impl->urids.map (uri.c_str()); }

    std::string Lv2World::unmap (uint32_t id) const
    {
        const auto* uri = impl->urids.unmap (id);
        return uri != nullptr ? uri : "";
    }

    LV2_URID_Map* Lv2World::uridMap()   { return impl->urids.mapFeature(); }

    std::unique_ptr<Lv2Plugin> Lv2World::instantiate (const std::string& pluginUri,
                                                      double sampleRate,
                                                      int maxBlockLength,
                                                      std::string& errorMessage,
                                                      Lv2FeatureSet features)
    {
        const auto* plugin = impl->findPlugin (pluginUri);

        if (plugin == nullptr)
        {
            errorMessage = "no plug-in " + pluginUri + " among the " + std::to_string (pluginUris().size()) + " found";
            return nullptr;
        }

        // The test is written positively so that NaN fails it too: NaN, 0, negative and infinite
        // rates are all rejected, as is a block length of 0.
        if (! (sampleRate > 0.0 && std::isfinite (sampleRate)) || maxBlockLength < 1)
        {
            errorMessage = "a sample rate above 0 and a block length of at least 1 are needed";
            return nullptr;
        }

        auto instance = Lv2Plugin::Impl::create (impl, plugin, pluginUri, sampleRate, maxBlockLength, features, errorMessage);
        // A null from create leaves the reason in errorMessage and produces no Lv2Plugin.
        return instance != nullptr ? std::unique_ptr<Lv2Plugin> (new Lv2Plugin (std::move (instance))) : nullptr;
    }
}

// Saving and restoring the plug-in's state through its state interface. The
// properties are kept with their key and type as URIs, so that a state saved
// from one instance restores into another, whatever IDs that one's world
// handed out.

#include "Lv2Instance.h"

#include <lv2/state/state.h>

#include <cstring>
#include <filesystem>

namespace sorvane::host
{
    namespace
    {
        enum class StateCall { save, restore };

        // The plug-in's state interface, if it has the call asked for.
        const LV2_State_Interface* stateInterface (LilvInstance* instance, StateCall call, std::string& errorMessage)
        {
            // The extension data is fetched on each call. A save needs interface->save and a
            // restore needs interface->restore. Either may be missing while the other is present.
            const auto* interface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
            const auto hasCall = interface != nullptr && (call == StateCall::save ? interface->save != nullptr
                                                                                  : interface->restore != nullptr);

            if (! hasCall)
            {
                errorMessage = "the plug-in has no state interface";
                return nullptr;
            }

            return interface;
        }

        // Prefixes the plug-in's status text with what was being attempted, for example "the
        // plug-in refused the state: missing property".
        bool succeeded (LV2_State_Status status, const char* failure, std::string& errorMessage)
        {
            if (status == LV2_STATE_SUCCESS)
                return true;

            errorMessage = std::string (failure) + ": " + describeStateStatus (status);
            return false;
        }

        // Passed to the plug-in as the opaque handle of the store callback; the callback casts it
        // back.
        struct Saving
        {
            UridMap& urids;
            Lv2State& state;
        };

        struct Restoring
        {
            UridMap& urids;
            const Lv2State& state;
            // keys[i] is the mapped ID of state[i], so retrieve can match the plug-in's key IDs
            // without mapping on every call.
            std::vector<uint32_t> keys;
        };
    }

    bool Lv2Plugin::saveState (Lv2State& state, std::string& errorMessage)
    {
        const auto* interface = stateInterface (impl->instance, StateCall::save, errorMessage);

        if (interface == nullptr)
            return false;

        // The state is emptied first, so it holds only this save's properties. If the save fails,
        // it keeps those stored before the failure.
        state.clear();
        Saving saving { impl->world->urids, state };

        // Captureless, so it converts to the C function pointer the interface wants. Keys and
        // types are unmapped to URIs so the saved state does not depend on this world's IDs. An ID
        // the map does not know, or a null value with a non-zero size, is refused. The value bytes
        // are copied, so the plug-in's buffer need not outlive the call.
        const auto store = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                               uint32_t type, uint32_t flags) -> LV2_State_Status
        {
            auto& s = *static_cast<Saving*> (handle);
            const auto* keyUri = s.urids.unmap (key);
            const auto* typeUri = s.urids.unmap (type);

            if (keyUri == nullptr || typeUri == nullptr || (value == nullptr && size > 0))
                return LV2_STATE_ERR_UNKNOWN;

            const auto* bytes = static_cast<const uint8_t*> (value);
            s.state.push_back ({ keyUri, typeUri, std::vector<uint8_t> (bytes, bytes + size), flags });
            return LV2_STATE_SUCCESS;
        };

        return succeeded (interface->save (lilv_instance_get_handle (impl->instance), store, &saving,
                                           LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, noFeatures),
                          "the plug-in could not save its state", errorMessage);
    }

    bool Lv2Plugin::restoreState (const Lv2State& state, std::string& errorMessage)
    {
        const auto* interface = stateInterface (impl->instance, StateCall::restore, errorMessage);

        if (interface == nullptr)
            return false;

        // Keys are mapped once, before the plug-in asks. Mapping also gives IDs to keys this world
        // has not seen yet.
        Restoring restoring { impl->world->urids, state, {} };

        for (const auto& property : state)
            restoring.keys.push_back (restoring.urids.map (property.key.c_str()));

        const auto retrieve = [] (LV2_State_Handle handle, uint32_t key, size_t* size,
                                  uint32_t* type, uint32_t* flags) -> const void*
        {
            auto& r = *static_cast<Restoring*> (handle);

            // Returns the first property whose key matches. The type is mapped back from its URI
            // to this world's ID. The pointer refers into state, so it stays valid for as long as
            // the caller keeps state alive.
            for (size_t i = 0; i < r.keys.size(); ++i)
            {
                if (r.keys[i] != key)
                    continue;

                const auto& property = r.state[i];

                if (size != nullptr)   *size = property.value.size();
                if (type != nullptr)   *type = r.urids.map (property.type.c_str());
                if (flags != nullptr)  *flags = property.flags;

                // An empty value still needs an address the plug-in may read from.
                static const uint8_t nothing = 0;
                return property.value.empty() ? &nothing : property.value.data();
            }

            // A null result tells the plug-in the key is not in the state.
            return nullptr;
        };

        return succeeded (interface->restore (lilv_instance_get_handle (impl->instance), retrieve, &restoring, 0, noFeatures),
                          "the plug-in refused the state", errorMessage);
    }

    void Lv2Plugin::Impl::restore (const LilvState* state)
    {
        // lilv calls this once per port value in the state. A value goes to every input-port
        // control with that symbol. It is taken only as a 4-byte Float, an 8-byte Double or a
        // 4-byte Int; other types or sizes are ignored.
        const auto setPortValue = [] (const char* symbol, void* user, const void* value, uint32_t size, uint32_t type)
        {
            auto& s = *static_cast<Impl*> (user);

            for (const auto& control : s.controls)
            {
                if (control.kind != Lv2Control::Kind::inputPort || control.symbol != symbol)
                    continue;

                auto& target = s.controlValues[(size_t) control.portIndex];

                if (type == s.idOf.atomFloat && size == sizeof (float))          std::memcpy (&target, value, sizeof (float));
                else if (type == s.idOf.atomDouble && size == sizeof (double))   target = (float) *static_cast<const double*> (value);
                else if (type == s.idOf.atomInt && size == sizeof (int32_t))     target = (float) *static_cast<const int32_t*> (value);
            }
        };

        lilv_state_restore (state, instance, setPortValue, this, 0, noFeatures);
    }

    bool Lv2Plugin::saveStateFiles (const std::string& directory, const std::string& fileName, std::string& errorMessage)
    {
        auto& s = *impl;

        // lilv asks for each port by symbol. Input control ports answer with a pointer to their
        // float in controlValues. Any other symbol answers with size 0, type 0 and no value, so
        // lilv leaves it out.
        const auto portValue = [] (const char* symbol, void* user, uint32_t* size, uint32_t* type) -> const void*
        {
            auto& i = *static_cast<Impl*> (user);

            for (const auto& control : i.controls)
            {
                if (control.kind == Lv2Control::Kind::inputPort && control.symbol == symbol)
                {
                    *size = sizeof (float);
                    *type = i.idOf.atomFloat;
                    return &i.controlValues[(size_t) control.portIndex];
                }
            }

            *size = 0;
            *type = 0;
            return nullptr;
        };

        const auto absolute = std::filesystem::absolute (directory).string();
        // The three nulls are the scratch, copy and link directories; only the save directory is
        // given. The result holds the input port values and the properties from the plug-in's
        // state interface.
        LilvState* state = lilv_state_new_from_instance (s.plugin, s.instance, s.world->urids.mapFeature(),
                                                         nullptr, nullptr, nullptr, absolute.c_str(),
                                                         portValue, impl.get(), LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                                         noFeatures);

        if (state == nullptr)
        {
            errorMessage = "lilv could not take the plug-in's state";
            return false;
        }

        // lilv_state_save returns 0 on success. With no URI given, it writes fileName into the
        // absolute directory.
        const auto result = lilv_state_save (s.world->world, s.world->urids.mapFeature(), s.world->urids.unmapFeature(),
                                             state, nullptr, absolute.c_str(), fileName.c_str());
        lilv_state_free (state);

        if (result != 0)
            errorMessage = "lilv could not save the state in " + absolute;

        return result == 0;
    }

    bool Lv2Plugin::restoreStateFile (const std::string& stateFile, std::string& errorMessage)
    {
        const auto path = std::filesystem::absolute (stateFile).string();
        // Once read, a state file goes through the same restore path as a preset.
        LilvState* state = lilv_state_new_from_file (impl->world->world, impl->world->urids.mapFeature(), nullptr, path.c_str());

        if (state == nullptr)
        {
            errorMessage = "lilv could not read a state from " + path;
            return false;
        }

        impl->restore (state);
        lilv_state_free (state);
        return true;
    }

    const char* describeStateStatus (int status)
    {
        // Maps each LV2 state status to short text. Any value outside the enumeration gives
        // "unknown status".
        switch (status)
        {
            case LV2_STATE_SUCCESS:          return "success";
            case LV2_STATE_ERR_UNKNOWN:      return "unknown error";
            case LV2_STATE_ERR_BAD_TYPE:     return "unsupported type";
            case LV2_STATE_ERR_BAD_FLAGS:    return "unsupported flags";
            case LV2_STATE_ERR_NO_FEATURE:   return "missing feature";
            case LV2_STATE_ERR_NO_PROPERTY:  return "missing property";
            case LV2_STATE_ERR_NO_SPACE:     return "no space";
            default:                         return "unknown status";
        }
    }
}

/*
 * Writes and reads .vstpreset bytes and finds the class ID that goes in their header.
 * writeVstPreset lays out the header, the chunk data and the chunk list with the little-endian
 * helpers, and readVstPreset walks the same layout back with a bounds check at each step.
 * processorClassId opens the bundle's module binary through ModuleBinary and calls its entry
 * function. It then asks the factory for the first audio processor class and turns that ID into
 * the header's text with classIdString.
 */
#include "VstPresetFile.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#if defined (_WIN32)
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif

namespace sorvane::presets
{
    namespace
    {
        // Magic, version, 32-character class ID and 64-bit list offset: 48 bytes, so the first
        // chunk starts at offset 48.
        constexpr std::size_t headerSize = 4 + 4 + 32 + 8;
        // Each list entry holds a four-character ID, a 64-bit offset and a 64-bit size.
        constexpr std::size_t listEntrySize = 4 + 8 + 8;

        void put (Bytes& out, const void* data, std::size_t size)
        {
            const auto* bytes = static_cast<const std::uint8_t*> (data);
            out.insert (out.end(), bytes, bytes + size);
        }

        template <typename Integer>
        void putInteger (Bytes& out, Integer value)
        {
            // Lowest byte first; the value goes through uint64 so every integer type is shifted
            // the same way.
            for (std::size_t i = 0; i < sizeof (Integer); ++i)
                out.push_back (static_cast<std::uint8_t> (static_cast<std::uint64_t> (value) >> (8 * i)));
        }

        template <typename Integer>
        bool getInteger (const Bytes& in, std::size_t offset, Integer& value)
        {
            // The first test keeps the subtraction from wrapping when offset lies past the end.
            if (offset > in.size() || in.size() - offset < sizeof (Integer))
                return false;

            std::uint64_t v = 0;

            for (std::size_t i = 0; i < sizeof (Integer); ++i)
                v |= static_cast<std::uint64_t> (in[offset + i]) << (8 * i);

            value = static_cast<Integer> (v);
            return true;
        }
    }

    Bytes writeVstPreset (const VstPreset& preset)
    {
        struct Chunk { const char* id; const Bytes* data; };
        // The component chunk is always written, even when empty; Cont is added only when there is
        // controller data.
        std::vector<Chunk> chunks { { "Comp", &preset.componentState } };

        if (! preset.controllerState.empty())
            chunks.push_back ({ "Cont", &preset.controllerState });

        Bytes out;
        put (out, "VST3", 4);
        putInteger<std::int32_t> (out, 1);
        std::string classId = preset.classId;
        // A shorter ID is padded with '0' and a longer one cut, so exactly 32 bytes are written.
        classId.resize (32, '0');
        put (out, classId.data(), 32);

        // Chunks sit straight after the header, so the list begins after all their bytes. One
        // 100-byte Comp chunk gives a list offset of 48 + 100 = 148 and a file of 148 + 8 + 20 =
        // 176 bytes.
        std::size_t listOffset = headerSize;

        for (const auto& chunk : chunks)
            listOffset += chunk.data->size();

        putInteger<std::int64_t> (out, (std::int64_t) listOffset);

        std::vector<std::pair<std::int64_t, std::int64_t>> places;

        for (const auto& chunk : chunks)
        {
            // Each chunk's offset is taken before its bytes are appended, so it is where the chunk
            // really starts.
            places.emplace_back ((std::int64_t) out.size(), (std::int64_t) chunk.data->size());
            put (out, chunk.data->data(), chunk.data->size());
        }

        put (out, "List", 4);
        putInteger<std::int32_t> (out, (std::int32_t) chunks.size());

        for (std::size_t i = 0; i < chunks.size(); ++i)
        {
            put (out, chunks[i].id, 4);
            putInteger<std::int64_t> (out, places[i].first);
            putInteger<std::int64_t> (out, places[i].second);
        }

        return out;
    }

    std::optional<VstPreset> readVstPreset (const Bytes& file, std::string& errorMessage)
    {
        // With at least 48 bytes present, the version and list-offset reads below cannot fail.
        if (file.size() < headerSize || std::memcmp (file.data(), "VST3", 4) != 0)
        {
            errorMessage = "no VST3 preset header";
            return std::nullopt;
        }

        std::int32_t version = 0;
        std::int64_t listOffset = 0;
        getInteger (file, 4, version);
        getInteger (file, 40, listOffset);

        if (version != 1)
        {
            errorMessage = "version " + std::to_string (version) + ", not 1";
            return std::nullopt;
        }

        VstPreset preset;
        preset.classId.assign (reinterpret_cast<const char*> (file.data()) + 8, 32);

        std::int32_t count = 0;

        // The list must start after the header and fit within the file. It must begin with "List"
        // and a count, and its entries must fill the rest of the file exactly. For example, a
        // 176-byte file with the list at 148 leaves 176 - 148 - 8 = 20 bytes, which is one entry.
        if (listOffset < (std::int64_t) headerSize || (std::uint64_t) listOffset > file.size()
            || file.size() - (std::size_t) listOffset < 8
            || std::memcmp (file.data() + listOffset, "List", 4) != 0
            || ! getInteger (file, (std::size_t) listOffset + 4, count)
            || count < 0 || (std::uint64_t) count * listEntrySize != file.size() - (std::size_t) listOffset - 8)
        {
            errorMessage = "no chunk list where the header says, or one that does not end the file";
            return std::nullopt;
        }

        bool hasComponent = false;

        for (std::int32_t i = 0; i < count; ++i)
        {
            const auto entry = (std::size_t) listOffset + 8 + (std::size_t) i * listEntrySize;
            const std::string id (reinterpret_cast<const char*> (file.data()) + entry, 4);
            std::int64_t offset = 0, size = 0;
            getInteger (file, entry + 4, offset);
            getInteger (file, entry + 12, size);

            // A chunk must lie between the header and the list; the offset + size test also
            // rejects one that runs into the list.
            if (offset < (std::int64_t) headerSize || size < 0 || offset + size > listOffset)
            {
                errorMessage = "chunk " + id + " lies outside the data";
                return std::nullopt;
            }

            const Bytes data (file.begin() + offset, file.begin() + offset + size);

            // Chunks with other IDs are skipped; when an ID repeats, the later chunk replaces the
            // earlier one.
            if (id == "Comp")
            {
                preset.componentState = data;
                hasComponent = true;
            }
            else if (id == "Cont")
            {
                preset.controllerState = data;
            }
        }

        if (! hasComponent)
        {
            errorMessage = "no component state (Comp chunk)";
            return std::nullopt;
        }

        return preset;
    }

    std::string classIdString (const std::uint8_t (&cid)[16])
    {
        // On Windows a class ID is laid out as a COM GUID, its first three
        // fields little-endian; the text reads them as numbers, so it is the
        // same on every system.
       #if defined (_WIN32)
        constexpr int order[16] { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };
       #else
        constexpr int order[16] { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
       #endif
        // Each byte becomes two upper-case hex digits, 32 in all, taken in the order chosen above.
        std::string text;
        char hex[3];

        for (auto index : order)
        {
            std::snprintf (hex, sizeof (hex), "%02X", cid[index]);
            text += hex;
        }

        return text;
    }

    namespace
    {
        // A VST3 module's binary, opened as the system opens libraries, with
        // the entry and exit functions the VST3 module rules name for it.
        class ModuleBinary
        {
        public:
            explicit ModuleBinary (const std::filesystem::path& file)
            {
               #if defined (_WIN32)
                handle = LoadLibraryW (file.wstring().c_str());
                error = handle == nullptr ? "error " + std::to_string (GetLastError()) : std::string();
               #else
                // RTLD_NOW resolves every symbol at load, so a binary with unresolved symbols
                // fails here and openError says why.
                handle = dlopen (file.c_str(), RTLD_NOW | RTLD_LOCAL);
                error = handle == nullptr ? std::string (dlerror()) : std::string();
               #endif
            }

            ~ModuleBinary()
            {
                if (handle == nullptr)
                    return;

                // The exit function runs only after enter succeeded, and always before the library
                // is unloaded.
                if (entered)
                    if (auto moduleExit = function<bool (*)()> (exitName))
                        moduleExit();

               #if defined (_WIN32)
                FreeLibrary (handle);
               #else
                dlclose (handle);
               #endif
            }

            bool isOpen() const                     { return handle != nullptr; }
            const std::string& openError() const    { return error; }

            // Calls the module's entry function, where it has one.
            bool enter()
            {
               #if defined (_WIN32)
                auto moduleEntry = function<bool (*)()> (entryName);
                // A module without an entry function counts as entered; on Linux the entry
                // function is given the library handle.
                entered = moduleEntry == nullptr || moduleEntry();
               #else
                auto moduleEntry = function<bool (*) (void*)> (entryName);
                entered = moduleEntry == nullptr || moduleEntry (handle);
               #endif
                return entered;
            }

            template <typename Function>
            Function function (const char* name) const
            {
               #if defined (_WIN32)
                // Looks the symbol up in this module; the result is nullptr when it is absent,
                // which callers test before calling.
                return reinterpret_cast<Function> (reinterpret_cast<void*> (GetProcAddress (handle, name)));
               #else
                return reinterpret_cast<Function> (dlsym (handle, name));
               #endif
            }

        private:
           #if defined (_WIN32)
            static constexpr const char* entryName = "InitDll";
            static constexpr const char* exitName = "ExitDll";
            HMODULE handle = nullptr;
           #else
            static constexpr const char* entryName = "ModuleEntry";
            static constexpr const char* exitName = "ModuleExit";
            void* handle = nullptr;
           #endif
            std::string error;
            bool entered = false;
        };

       #if defined (_WIN32)
        constexpr const char* binaryExtension = ".vst3";   // <name>.vst3/Contents/x86_64-win/<name>.vst3
       #else
        constexpr const char* binaryExtension = ".so";     // <name>.vst3/Contents/<architecture>-linux/<name>.so
       #endif
    }

    std::optional<std::string> processorClassId (const std::string& bundlePath, std::string& errorMessage)
    {
        namespace fs = std::filesystem;
        const auto bundle = fs::path (bundlePath);
        fs::path library;
        std::error_code error;

        // Each subfolder of Contents is tried for the bundle's stem plus the binary extension,
        // e.g. Sorvane.vst3/Contents/x86_64-linux/Sorvane.so. If several folders hold one, the
        // last one iterated is used. A missing Contents folder sets error and leaves the loop
        // empty.
        for (const auto& entry : fs::directory_iterator (bundle / "Contents", error))
            if (const auto candidate = entry.path() / bundle.stem().concat (binaryExtension); fs::is_regular_file (candidate))
                library = candidate;

        if (library.empty())
        {
            errorMessage = "no module binary in " + bundlePath;
            return std::nullopt;
        }

        ModuleBinary module (library);

        if (! module.isOpen())
        {
            errorMessage = "cannot open " + library.string() + ": " + module.openError();
            return std::nullopt;
        }

        using GetFactory = Steinberg::IPluginFactory* (*)();
        auto getFactory = module.function<GetFactory> ("GetPluginFactory");
        std::optional<std::string> result;

        // GetPluginFactory is looked up before the entry function runs, so a library without it is
        // never entered.
        if (getFactory == nullptr || ! module.enter())
        {
            errorMessage = library.string() + " is not a VST3 module";
        }
        else if (auto* factory = getFactory())
        {
            // The loop stops at the first class whose category is "Audio Module Class"; classes
            // whose info cannot be read are passed over.
            for (Steinberg::int32 i = 0; i < factory->countClasses() && ! result.has_value(); ++i)
            {
                Steinberg::PClassInfo info {};

                if (factory->getClassInfo (i, &info) == Steinberg::kResultOk
                    && std::strcmp (info.category, "Audio Module Class") == 0)
                {
                    std::uint8_t cid[16];
                    std::memcpy (cid, info.cid, 16);
                    result = classIdString (cid);
                }
            }

            // The factory is released here, before the module's destructor calls its exit function
            // and unloads it.
            factory->release();

            if (! result.has_value())
                errorMessage = library.string() + " has no audio processor class";
        }

        return result;
    }
}

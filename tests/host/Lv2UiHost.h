#pragma once

// A host for the bundle's X11 UI, built the way suil (and so Ardour and jalv)
// shows one: a window of the host's own as ui:parent, the UI's binary
// opened with dlopen and its descriptor from lv2ui_descriptor, the running
// instance handed over through instance-access, the host's urid:map, and on
// request ui:touch and the options feature with ui:scaleFactor. The calling
// thread is the host's UI thread: it sends port events and calls the UI's
// idle interface. XTest moves the pointer and presses its button on the X
// server, so a drag reaches the UI as a user's would.
//
// No JUCE on this side: the plug-in brings its own, as it does into any host.
// Xlib stays in the .cpp file: its macros (None, Bool, Status) would clash
// with the tests' headers.

#include "Lv2Host.h"

#include <lv2/options/options.h>
#include <lv2/ui/ui.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct _XDisplay;

namespace lv2ui
{
    const std::string pluginUri = "https://sorvane.audio/plugins/sorvane";
    const std::string uiUri = "https://sorvane.audio/plugins/sorvane:UI";

    // What the UI told the host through its write function and ui:touch, in
    // the order it did.
    struct UiCall
    {
        enum class Kind { write, touchBegin, touchEnd };

        Kind kind;
        uint32_t port;
        float value;   // a write's value (format 0, one float); NaN for anything else
    };

    // What the host offers beyond the UI's required features.
    struct UiOffer
    {
        bool touch = false;
        std::optional<float> scaleFactor;   // none: no options feature at all
    };

    struct Size
    {
        int width = 0, height = 0;
        bool operator== (const Size& other) const   { return width == other.width && height == other.height; }
        friend std::ostream& operator<< (std::ostream& os, const Size& s)   { return os << s.width << " x " << s.height; }
    };

    class OpenUi
    {
    public:
        // Opens the plug-in's UI in a new window of the host's; isOpen() says
        // whether it opened, error() why not.
        OpenUi (sorvane::host::Lv2World&, sorvane::host::Lv2Plugin&, UiOffer = {});
        ~OpenUi();

        OpenUi (const OpenUi&) = delete;
        OpenUi& operator= (const OpenUi&) = delete;

        bool isOpen() const                  { return ui != nullptr; }
        const std::string& error() const     { return errorMessage; }

        void portEvent (uint32_t port, float value);

        // Every control input's value as the host's ports hold it, as hosts
        // send them all when a UI opens. Only while no other thread moves the
        // ports.
        void sendAllControls();

        // The same with each control's default, which needs no look at the
        // ports: for while an audio thread moves them.
        void sendAllDefaults();

        // One turn of the host's UI loop: the UI's idle(), then the host's
        // own X events. False once the UI says it has closed.
        bool idle();

        // Turns of the loop for about this long, a few milliseconds apart.
        void idleFor (std::chrono::milliseconds);

        std::vector<UiCall> calls() const;
        size_t numWrites() const;

        // The last size the UI asked for through ui:resize, if it asked.
        std::optional<Size> requestedSize() const   { return resizeRequest; }

        // The UI's size as the X server has its window.
        Size widgetSize() const;

        // Waits, idling, until the server shows the UI's window.
        bool waitUntilViewable();

        // A left-button drag that starts at (x, y) in the UI's window and goes
        // `rise` pixels straight up in `steps` moves, with the loop turning
        // between events as a host's does while the user drags. False if the
        // X server has no XTest to drive the pointer with.
        bool dragUp (int x, int y, int rise, int steps);

        // The window's pixels once they stop changing, or empty if they keep
        // changing.
        std::vector<uint8_t> settledPicture();

    private:
        static void writeTo (LV2UI_Controller, uint32_t port, uint32_t size, uint32_t format, const void* data);
        void record (UiCall);

        using XWindow = unsigned long;

        sorvane::host::Lv2Plugin& plugin;
        _XDisplay* const display;
        std::string errorMessage;

        void* library = nullptr;
        const LV2UI_Descriptor* descriptor = nullptr;
        const LV2UI_Idle_Interface* idleInterface = nullptr;
        LV2UI_Handle ui = nullptr;
        XWindow parent = 0, widgetWindow = 0;

        float scaleFactor = 1.0f;
        LV2UI_Resize resize {};
        LV2UI_Touch touch {};
        std::vector<LV2_Options_Option> options;
        std::vector<LV2_Feature> features;
        std::optional<Size> resizeRequest;

        mutable std::mutex callsLock;
        std::vector<UiCall> callList;
    };
}

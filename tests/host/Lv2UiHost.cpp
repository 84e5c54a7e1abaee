/*
 * Hosts a plug-in's X11 LV2 UI inside the test process and records what it sends back. OpenUi
 * finds the UI in the world's list, loads its binary, makes an 800 x 400 parent window and
 * instantiates the UI with instance access, a parent, URID map and resize, plus touch and a
 * scale-factor option when offered. Port writes and touch gestures come back through writeTo and
 * the touch feature and are kept under a mutex for calls and numWrites. Tests feed values in with
 * portEvent, pump the UI with idle or idleFor, drag it with XTest and read its pixels with
 * settledPicture. Each call to instantiate, port_event, idle and cleanup runs under a GuardedCall,
 * so the watchdog can end a hang.
 */
#include "Lv2UiHost.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

namespace lv2ui
{
    using sorvane::host::Lv2Control;

    namespace
    {
        // The class the chosen UI must list; it is compared against the classes lilv reports for
        // it.
        constexpr auto x11UiClass = LV2_UI__X11UI;

        // The plug-in's toolkit may make X calls that fail harmlessly (a
        // window already gone); Xlib's own handler would end the process.
        int ignoreXError (Display*, XErrorEvent*)   { return 0; }

        // Discards every queued event on the host's connection; the parent window selects
        // StructureNotify events, and nothing reads them after the first MapNotify.
        void drainEvents (Display* display)
        {
            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);
            }
        }

        // A UI call that never returns would hold the test until CTest's
        // timeout and say nothing. The watchdog ends the process after a
        // minute in one call instead, and names the call.
        class Watchdog
        {
        public:
            // A function-local static, so the watchdog thread starts on the first guarded call and
            // lives until the process ends.
            static Watchdog& get()
            {
                static Watchdog watchdog;
                return watchdog;
            }

            // The name is stored before the start time, so a thread that sees the new time also
            // sees the matching name.
            void enter (const char* call)   { name = call; since = now(); }
            // Zero in since means no UI call is in progress.
            void leave()                    { since = 0; }

        private:
            Watchdog()
            {
                // Detached and polling once a second, so the abort comes a little after the limit
                // rather than at it.
                std::thread ([this]
                {
                    for (;;)
                    {
                        std::this_thread::sleep_for (std::chrono::seconds (1));
                        const auto start = since.load();

                        if (start != 0 && now() - start > limitSeconds)
                        {
                            std::fprintf (stderr, "the UI's %s has not returned in %d s\n", name.load(), (int) limitSeconds);
                            std::abort();
                        }
                    }
                }).detach();
            }

            static long now()
            {
                return (long) std::chrono::duration_cast<std::chrono::seconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
            }

            static constexpr long limitSeconds = 60;
            std::atomic<const char*> name { "" };
            std::atomic<long> since { 0 };
        };

        // Scoped: the watchdog is cleared when the UI call returns, even by an exception.
        struct GuardedCall
        {
            explicit GuardedCall (const char* call)   { Watchdog::get().enter (call); }
            ~GuardedCall()                            { Watchdog::get().leave(); }
        };

        // The host's own connection to the X server, opened once for the
        // run; nullptr without a display.
        Display* hostDisplay()
        {
            // XInitThreads has to come before any other Xlib call in the process for Xlib to serve
            // several threads; the static initialiser runs it once. The error handler is set only
            // when a display opened.
            static Display* const display = []
            {
                XInitThreads();
                auto* d = XOpenDisplay (nullptr);

                if (d != nullptr)
                    XSetErrorHandler (ignoreXError);

                return d;
            }();

            return display;
        }
    }

    //==============================================================================
    OpenUi::OpenUi (sorvane::host::Lv2World& world, sorvane::host::Lv2Plugin& pluginIn, UiOffer offer)
        : plugin (pluginIn), display (hostDisplay())
    {
        // Each failure here returns early with errorMessage set and ui null; portEvent and idle
        // then do nothing, and the destructor undoes only what was made.
        if (display == nullptr)
        {
            errorMessage = "no X display";
            return;
        }

        const auto uis = world.uisOf (plugin.uri());
        const auto found = std::find_if (uis.begin(), uis.end(), [] (const auto& d) { return d.uri == uiUri; });

        if (found == uis.end())
        {
            errorMessage = "the plug-in lists no UI " + uiUri;
            return;
        }

        if (std::find (found->classes.begin(), found->classes.end(), x11UiClass) == found->classes.end())
        {
            errorMessage = "the UI is no ui:X11UI";
            return;
        }

        // The same file as the plug-in's: dlopen hands back the library lilv
        // already opened, so the instance the UI is given is one of its own.
        library = dlopen (found->binary.c_str(), RTLD_NOW | RTLD_LOCAL);

        if (library == nullptr)
        {
            errorMessage = "dlopen: " + std::string (dlerror());
            return;
        }

        // lv2ui_descriptor is asked for index 0, 1, ... until it returns NULL or gives the
        // descriptor whose URI is uiUri.
        const auto descriptorAt = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor"));

        for (uint32_t index = 0; descriptorAt != nullptr && descriptor == nullptr; ++index)
        {
            const auto* candidate = descriptorAt (index);

            if (candidate == nullptr)
                break;

            if (candidate->URI != nullptr && uiUri == candidate->URI)
                descriptor = candidate;
        }

        if (descriptor == nullptr)
        {
            errorMessage = "the binary's lv2ui_descriptor gives no " + uiUri;
            return;
        }

        // Kept in a member because the option below points at it for as long as the UI lives.
        if (offer.scaleFactor.has_value())
            scaleFactor = *offer.scaleFactor;

        const auto root = DefaultRootWindow (display);
        // A plain top-level window at the origin; the UI is given it as ui:parent.
        parent = XCreateSimpleWindow (display, root, 0, 0, 800, 400, 0, 0, 0);
        XStoreName (display, parent, "Sorvane UI host");
        XSelectInput (display, parent, StructureNotifyMask);
        XMapRaised (display, parent);

        // Shown before the UI goes in, as a host's plug-in window is.
        for (int tries = 0; tries < 500; ++tries)
        {
            // Waits up to 500 tries of 2 ms for MapNotify; if none comes, it goes on anyway.
            XEvent event;

            if (XCheckTypedWindowEvent (display, parent, MapNotify, &event))
                break;

            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        // Records every request, even one with a zero or negative size, but resizes the parent
        // only for positive sizes; 0 reports success.
        resize = { this, [] (LV2UI_Feature_Handle handle, int width, int height)
                   {
                       auto& self = *static_cast<OpenUi*> (handle);
                       self.resizeRequest = Size { width, height };

                       if (width > 0 && height > 0)
                           XResizeWindow (self.display, self.parent, (unsigned) width, (unsigned) height);

                       return 0;
                   } };

        auto* map = world.uridMap();
        // The idle-interface feature carries no data; it only tells the UI that idle() will be
        // called.
        features = { { LV2_INSTANCE_ACCESS_URI, plugin.handle() },
                     { LV2_UI__parent, reinterpret_cast<void*> (parent) },
                     { LV2_URID__map, map },
                     { LV2_UI__resize, &resize },
                     { LV2_UI__idleInterface, nullptr } };

        if (offer.touch)
        {
            // Touch records carry NaN, since a gesture has no value.
            touch = { this, [] (LV2UI_Feature_Handle handle, uint32_t port, bool grabbed)
                      {
                          static_cast<OpenUi*> (handle)->record ({ grabbed ? UiCall::Kind::touchBegin : UiCall::Kind::touchEnd,
                                                                   port, std::numeric_limits<float>::quiet_NaN() });
                      } };
            features.push_back ({ LV2_UI__touch, &touch });
        }

        if (offer.scaleFactor.has_value())
        {
            // One instance option, the scale factor as an atom Float, ended by the all-zero entry
            // the options list needs.
            options = { { LV2_OPTIONS_INSTANCE, 0, map->map (map->handle, LV2_UI__scaleFactor), sizeof (float),
                          map->map (map->handle, LV2_ATOM__Float), &scaleFactor },
                        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
            features.push_back ({ LV2_OPTIONS__options, options.data() });
        }

        // Built only after the last push_back, since each push_back may move the features whose
        // addresses it holds.
        std::vector<const LV2_Feature*> featureList;

        for (const auto& feature : features)
            featureList.push_back (&feature);

        featureList.push_back (nullptr);

        LV2UI_Widget widget = nullptr;
        const GuardedCall guard ("instantiate()");
        ui = descriptor->instantiate (descriptor, plugin.uri().c_str(), found->bundleDirectory.c_str(),
                                      writeTo, this, &widget, featureList.data());

        if (ui == nullptr)
        {
            errorMessage = "the UI's instantiate returned NULL";
            return;
        }

        // For an X11 UI the widget is the X window id of its top window.
        widgetWindow = (Window) reinterpret_cast<uintptr_t> (widget);

        if (descriptor->extension_data != nullptr)
            idleInterface = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));

        // ui stays set, so cleanup still runs, but idle() will report the UI as closed.
        if (idleInterface == nullptr)
            errorMessage = "the UI has no idle interface";
    }

    // Cleanup first, while the parent window it sits in still exists; the library is closed last
    // because the UI's code lives in it.
    OpenUi::~OpenUi()
    {
        if (ui != nullptr)
        {
            const GuardedCall guard ("cleanup()");
            descriptor->cleanup (ui);
        }

        if (parent != 0)
        {
            XDestroyWindow (display, parent);
            XSync (display, False);
            drainEvents (display);
        }

        if (library != nullptr)
            dlclose (library);
    }

    // Only format 0 with a float-sized payload gives a value; any other write is still recorded,
    // with NaN.
    void OpenUi::writeTo (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t format, const void* data)
    {
        auto value = std::numeric_limits<float>::quiet_NaN();

        if (format == 0 && size == sizeof (float) && data != nullptr)
            std::memcpy (&value, data, sizeof (float));

        static_cast<OpenUi*> (controller)->record ({ UiCall::Kind::write, port, value });
    }

    // record and calls share callsLock, so the list can be read while the UI writes from another
    // thread.
    void OpenUi::record (UiCall call)
    {
        const std::lock_guard<std::mutex> guard (callsLock);
        callList.push_back (call);
    }

    std::vector<UiCall> OpenUi::calls() const
    {
        const std::lock_guard<std::mutex> guard (callsLock);
        return callList;
    }

    // Counts on a copy taken under the lock, so the lock is not held while counting.
    size_t OpenUi::numWrites() const
    {
        const auto all = calls();
        return (size_t) std::count_if (all.begin(), all.end(), [] (const UiCall& c) { return c.kind == UiCall::Kind::write; });
    }

    void OpenUi::portEvent (uint32_t port, float value)
    {
        if (ui != nullptr)
        {
            const GuardedCall guard ("port_event()");
            descriptor->port_event (ui, port, sizeof (float), 0, &value);
        }
    }

    // A control the plug-in reports no value for is sent as its default.
    void OpenUi::sendAllControls()
    {
        for (const auto& control : plugin.controls())
            if (control.kind == Lv2Control::Kind::inputPort)
                portEvent ((uint32_t) control.portIndex, plugin.value (control.symbol).value_or (control.defaultValue));
    }

    void OpenUi::sendAllDefaults()
    {
        for (const auto& control : plugin.controls())
            if (control.kind == Lv2Control::Kind::inputPort)
                portEvent ((uint32_t) control.portIndex, control.defaultValue);
    }

    // A nonzero return from the UI's idle means it closed; this returns true while it is open and
    // false without a UI or idle interface.
    bool OpenUi::idle()
    {
        if (ui == nullptr || idleInterface == nullptr)
            return false;

        const GuardedCall guard ("idle()");
        const auto closed = idleInterface->idle (ui) != 0;
        drainEvents (display);
        return ! closed;
    }

    // do-while, so even a zero duration gives one idle; the 4 ms sleep keeps the loop from
    // spinning.
    void OpenUi::idleFor (std::chrono::milliseconds duration)
    {
        const auto end = std::chrono::steady_clock::now() + duration;

        do
        {
            idle();
            std::this_thread::sleep_for (std::chrono::milliseconds (4));
        }
        while (std::chrono::steady_clock::now() < end);
    }

    Size OpenUi::widgetSize() const
    {
        XWindowAttributes attributes {};

        if (widgetWindow == 0 || XGetWindowAttributes (display, widgetWindow, &attributes) == 0)
            return {};

        return { attributes.width, attributes.height };
    }

    // Up to 250 rounds of at least 20 ms of idling, so at least five seconds before giving up.
    bool OpenUi::waitUntilViewable()
    {
        for (int tries = 0; tries < 250 && widgetWindow != 0; ++tries)
        {
            XWindowAttributes attributes {};

            if (XGetWindowAttributes (display, widgetWindow, &attributes) != 0 && attributes.map_state == IsViewable)
                return true;

            idleFor (std::chrono::milliseconds (20));
        }

        return false;
    }

    // Fakes a press at (x, y) in the widget, moves up by rise in steps and releases, idling after
    // each event so the UI sees them one by one. Rise 100 in 4 steps moves to y - 25, - 50, - 75,
    // - 100; the integer division keeps the last step exact. False only when the server lacks
    // XTest.
    bool OpenUi::dragUp (int x, int y, int rise, int steps)
    {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;

        if (! XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor))
            return false;

        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates (display, widgetWindow, DefaultRootWindow (display), x, y, &rootX, &rootY, &child);

        const auto send = [this] (auto&& event, int milliseconds)
        {
            event();
            XFlush (display);
            idleFor (std::chrono::milliseconds (milliseconds));
        };

        send ([&] { XTestFakeMotionEvent (display, -1, rootX, rootY, CurrentTime); }, 150);
        send ([&] { XTestFakeButtonEvent (display, 1, True, CurrentTime); }, 150);

        for (int step = 1; step <= steps; ++step)
            send ([&] { XTestFakeMotionEvent (display, -1, rootX, rootY - rise * step / steps, CurrentTime); }, 60);

        send ([&] { XTestFakeButtonEvent (display, 1, False, CurrentTime); }, 300);
        return true;
    }

    // Captures the widget every 100 ms of idling and returns the first non-empty capture equal to
    // the one before it; after 40 tries without two alike it returns an empty vector.
    std::vector<uint8_t> OpenUi::settledPicture()
    {
        const auto capture = [this]
        {
            std::vector<uint8_t> pixels;
            const auto size = widgetSize();

            if (size.width <= 0 || size.height <= 0)
                return pixels;

            if (auto* image = XGetImage (display, widgetWindow, 0, 0, (unsigned) size.width, (unsigned) size.height,
                                         AllPlanes, ZPixmap))
            {
                pixels.assign (image->data, image->data + (size_t) image->bytes_per_line * (size_t) image->height);
                XDestroyImage (image);
            }

            return pixels;
        };

        std::vector<uint8_t> last;

        for (int tries = 0; tries < 40; ++tries)
        {
            idleFor (std::chrono::milliseconds (100));
            auto now = capture();

            if (! now.empty() && now == last)
                return now;

            last = std::move (now);
        }

        return {};
    }
}

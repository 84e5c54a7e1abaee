// The LV2 UI: Sorvane's editor in the host's window, on the instance the host
// gives it through instance-access. The host's port values are the truth:
// port events move the knobs, and only what the user does with a knob goes
// back to the host as port writes, inside ui:touch gestures when the host
// offers them. Echoing the host's own values would fight its automation, and
// in a touch or latch mode record automation the user never made.

#define JUCE_CORE_INCLUDE_NATIVE_HEADERS 1
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

// Ahead of the X headers, whose macros (None among them) clash with its names.
#include <juce_dsp/juce_dsp.h>

#include "lv2/Lv2Plugin.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>

#include <array>
#include <cmath>
#include <cstring>

namespace sorvane::lv2
{
    namespace
    {
        const void* findFeature (const LV2_Feature* const* features, const char* uri)
        {
            for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
                if (std::strcmp ((*f)->URI, uri) == 0)
                    return (*f)->data;

            return nullptr;
        }

        // Window scales a host may ask for; anything else leaves the window at 1.
        bool isUsableScale (float scale) noexcept    { return std::isfinite (scale) && scale >= 0.25f && scale <= 8.0f; }

        // ui:scaleFactor from the options, if the host gives it: its UI's
        // scale on this screen.
        float hostScale (const LV2_Feature* const* features)
        {
            const auto* map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map));
            const auto* options = static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options));

            if (map == nullptr || options == nullptr)
                return 1.0f;

            const auto key = map->map (map->handle, LV2_UI__scaleFactor);
            const auto floatType = map->map (map->handle, LV2_ATOM__Float);

            for (auto* option = options; option->key != 0 || option->value != nullptr; ++option)
                if (option->key == key && option->type == floatType && option->size == sizeof (float) && option->value != nullptr)
                    if (const auto scale = *static_cast<const float*> (option->value); isUsableScale (scale))
                        return scale;

            return 1.0f;
        }
    }

    class Ui : private juce::AudioProcessorListener
    {
    public:
        Ui (Instance& instanceIn, LV2UI_Write_Function writeIn, LV2UI_Controller controllerIn,
            const LV2UI_Touch* touchIn, void* parent, const LV2UI_Resize* resize, float scale, LV2UI_Widget* widget)
            : instance (instanceIn), write (writeIn), controller (controllerIn), touch (touchIn),
              editor (instance.processor().createEditorIfNeeded())
        {
            if (editor == nullptr)
                return;

            // The knobs start from what plays; the host's port events follow.
            for (size_t i = 0; i < numParameters; ++i)
            {
                hostValues[i] = instance.valuePlaying (i);
                show (i, hostValues[i]);
                wasHeld[i] = instance.isHeldFromState (i);
            }

            instance.processor().addListener (this);

            editor->setScaleFactor (scale);
            window.setSize (juce::roundToInt (editor->getWidth() * scale), juce::roundToInt (editor->getHeight() * scale));
            window.addAndMakeVisible (*editor);
            window.setOpaque (true);
            window.addToDesktop (0, parent);
            *widget = window.getWindowHandle();
            window.setVisible (true);

            if (resize != nullptr && resize->ui_resize != nullptr)
                resize->ui_resize (resize->handle, window.getWidth(), window.getHeight());
        }

        // The window and the editor go while the host still drives JUCE's
        // events (eventLoop, the first member, goes last).
        ~Ui() override
        {
            if (editor == nullptr)
                return;

            instance.processor().removeListener (this);
            instance.processor().editorBeingDeleted (editor.get());
            editor.reset();
            window.removeFromDesktop();
        }

        bool hasEditor() const   { return editor != nullptr; }

        void portEvent (uint32_t port, uint32_t size, uint32_t format, const void* data)
        {
            if (format != 0 || size != sizeof (float))
                return;

            const auto value = *static_cast<const float*> (data);

            if (std::isnan (value))
                return;

            for (size_t i = 0; i < numParameters; ++i)
            {
                if (port != instance.layout.parameter (i))
                    continue;

                hostValues[i] = value;

                // A control that still plays a restored value: the host's is
                // older and the knob shows what plays. During a drag the
                // user's hand leads, and the host's echo of an earlier write
                // would pull the knob back.
                if (! instance.isHeldFromState (i) && ! dragging[i])
                    show (i, value);
            }
        }

        // The host's UI thread is JUCE's message thread while the UI is open.
        void idle()
        {
            eventLoop->processPendingEvents();

            // A restored value shows until the host moves that control; then
            // the host's value does, even if its port event came first.
            for (size_t i = 0; i < numParameters; ++i)
            {
                const auto held = instance.isHeldFromState (i);

                if (held && ! dragging[i])
                    show (i, instance.valuePlaying (i));
                else if (wasHeld[i] && ! dragging[i])
                    show (i, hostValues[i]);

                wasHeld[i] = held;
            }
        }

    private:
        struct Window : public juce::Component
        {
            void paint (juce::Graphics& g) override   { g.fillAll (juce::Colours::black); }
        };

        // The knob shows a value of the host's: not the user's change, so
        // nothing is written back.
        void show (size_t index, float value)
        {
            auto* parameter = instance.parameters()[index];

            if (parameter == nullptr)
                return;

            const auto normalised = parameter->convertTo0to1 (value);

            if (normalised != parameter->getValue())
            {
                const HostChange fromTheHost;
                parameter->setValue (normalised);
                parameter->sendValueChangedMessageToListeners (normalised);
            }
        }

        // Only on the UI thread, and only for changes no host value made:
        // those are the user's, through a knob.
        bool isUserChange() const
        {
            return ! HostChange::isActive() && juce::MessageManager::getInstance()->isThisTheMessageThread();
        }

        size_t indexOf (int parameterIndex) const
        {
            for (size_t i = 0; i < numParameters; ++i)
                if (auto* parameter = instance.parameters()[i]; parameter != nullptr && parameter->getParameterIndex() == parameterIndex)
                    return i;

            return numParameters;
        }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float normalised) override
        {
            if (const auto i = indexOf (parameterIndex); i < numParameters && isUserChange())
            {
                const auto value = instance.parameters()[i]->convertFrom0to1 (normalised);
                write (controller, instance.layout.parameter (i), sizeof (float), 0, &value);
            }
        }

        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override
        {
            gesture (parameterIndex, true);
        }

        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override
        {
            gesture (parameterIndex, false);
        }

        void gesture (int parameterIndex, bool starting)
        {
            if (const auto i = indexOf (parameterIndex); i < numParameters && isUserChange())
            {
                dragging[i] = starting;

                if (touch != nullptr && touch->touch != nullptr)
                    touch->touch (touch->handle, instance.layout.parameter (i), starting);
            }
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        juce::SharedResourcePointer<juce::HostDrivenEventLoop> eventLoop;
        Instance& instance;
        const LV2UI_Write_Function write;
        const LV2UI_Controller controller;
        const LV2UI_Touch* const touch;

        // The host's last value for each control, and which were held from a
        // restored state at the last idle.
        std::array<float, numParameters> hostValues {};
        std::array<bool, numParameters> wasHeld {};
        std::array<bool, numParameters> dragging {};

        Window window;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
    };
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    using sorvane::lv2::Ui;

    static const LV2UI_Descriptor descriptor {
        SORVANE_LV2_UI_URI,
        [] (const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write, LV2UI_Controller controller,
            LV2UI_Widget* widget, const LV2_Feature* const* features) -> LV2UI_Handle
        {
            using sorvane::lv2::findFeature;
            auto* instance = static_cast<sorvane::lv2::Instance*> (const_cast<void*> (findFeature (features, LV2_INSTANCE_ACCESS_URI)));
            auto* parent = const_cast<void*> (findFeature (features, LV2_UI__parent));

            if (instance == nullptr || parent == nullptr)
                return nullptr;

            const auto* resize = static_cast<const LV2UI_Resize*> (findFeature (features, LV2_UI__resize));
            const auto* touch = static_cast<const LV2UI_Touch*> (findFeature (features, LV2_UI__touch));
            auto ui = std::make_unique<Ui> (*instance, write, controller, touch, parent, resize,
                                            sorvane::lv2::hostScale (features), widget);
            return ui->hasEditor() ? ui.release() : nullptr;
        },
        [] (LV2UI_Handle ui)   { delete static_cast<Ui*> (ui); },
        [] (LV2UI_Handle ui, uint32_t port, uint32_t size, uint32_t format, const void* data)
        {
            static_cast<Ui*> (ui)->portEvent (port, size, format, data);
        },
        [] (const char* extension) -> const void*
        {
            static const LV2UI_Idle_Interface idle { [] (LV2UI_Handle ui) { static_cast<Ui*> (ui)->idle(); return 0; } };
            return std::strcmp (extension, LV2_UI__idleInterface) == 0 ? &idle : nullptr;
        }
    };

    return index == 0 ? &descriptor : nullptr;
}

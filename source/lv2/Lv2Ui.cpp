// The LV2 UI: Sorvane's editor in the host's window, on the instance the host
// gives it through instance-access. The host's port values are the truth:
// what the knobs change goes to the host as port writes, and what the host
// sets (automation, its own controls, presets) arrives as port events and
// moves the knobs. Only the editor's own changes are written back: echoing
// the host's would fight its automation.

#define JUCE_CORE_INCLUDE_NATIVE_HEADERS 1
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "lv2/Lv2Plugin.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <array>
#include <atomic>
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
    }

    class Ui : private juce::Component,
               private juce::AudioProcessorListener
    {
    public:
        Ui (Instance& instanceIn, LV2UI_Write_Function writeIn, LV2UI_Controller controllerIn,
            void* parent, const LV2UI_Resize* resize, LV2UI_Widget* widget)
            : instance (instanceIn), write (writeIn), controller (controllerIn),
              editor (instance.processor().createEditorIfNeeded())
        {
            if (editor == nullptr)
                return;

            instance.processor().addListener (this);

            setSize (editor->getWidth(), editor->getHeight());
            addAndMakeVisible (*editor);
            setOpaque (true);
            addToDesktop (0, parent);
            *widget = getWindowHandle();
            setVisible (true);

            if (resize != nullptr && resize->ui_resize != nullptr)
                resize->ui_resize (resize->handle, getWidth(), getHeight());
        }

        ~Ui() override
        {
            if (editor != nullptr)
            {
                instance.processor().removeListener (this);
                instance.processor().editorBeingDeleted (editor.get());
            }
        }

        bool hasEditor() const   { return editor != nullptr; }

        void portEvent (uint32_t port, uint32_t size, uint32_t format, const void* data)
        {
            if (format != 0 || size != sizeof (float))
                return;

            for (size_t i = 0; i < numParameters; ++i)
            {
                if (port != instance.layout.parameter (i) || instance.parameters()[i] == nullptr)
                    continue;

                setFromHost (*instance.parameters()[i], *static_cast<const float*> (data));
            }
        }

        // The host's UI thread is JUCE's message thread while the UI is open.
        void idle()
        {
            eventLoop->processPendingEvents();

            for (size_t i = 0; i < numParameters; ++i)
            {
                if (auto* parameter = instance.parameters()[i]; parameter != nullptr && editedByUser[i].exchange (false))
                {
                    const auto value = parameter->convertFrom0to1 (parameter->getValue());
                    write (controller, instance.layout.parameter (i), sizeof (float), 0, &value);
                }
            }
        }

    private:
        void paint (juce::Graphics& g) override   { g.fillAll (juce::Colours::black); }

        // Heard only for changes made through setValueNotifyingHost, as the
        // editor's knobs make them; the host's own go by setFromHost.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
        {
            for (size_t i = 0; i < numParameters; ++i)
                if (auto* parameter = instance.parameters()[i]; parameter != nullptr && parameter->getParameterIndex() == index)
                    editedByUser[i] = true;
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        juce::SharedResourcePointer<juce::HostDrivenEventLoop> eventLoop;
        Instance& instance;
        const LV2UI_Write_Function write;
        const LV2UI_Controller controller;
        std::unique_ptr<juce::AudioProcessorEditor> editor;

        // Changed in the editor since the host last heard.
        std::array<std::atomic<bool>, numParameters> editedByUser {};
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
            auto ui = std::make_unique<Ui> (*instance, write, controller, parent, resize, widget);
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

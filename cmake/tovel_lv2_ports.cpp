// The LV2 entry points of every Tovel plug-in, around JUCE's own (compiled under other names,
// see TovelPlugin.cmake). JUCE 7.0.5's wrapper enables every bus and copies each input channel
// from its port without a null check, while its manifest marks the ports of a bus that is off
// by default (a side chain) lv2:connectionOptional, so a host may leave them unconnected. Here
// every audio port the host leaves unconnected is given a buffer of ours: silence for inputs,
// a scratch buffer for outputs. Everything else passes through unchanged.
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <memory>
#include <vector>

extern "C" const LV2_Descriptor* tovel_juce_lv2_descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* tovel_juce_lv2ui_descriptor (uint32_t index);

namespace {

struct AudioPortCount
{
    uint32_t inputs = 0, outputs = 0;
};

// JUCE numbers the audio ports first (inputs, then outputs) for the layout it gets by
// enabling every bus. That layout depends on the processor class alone, so one throwaway
// instance per process tells it.
AudioPortCount audioPortCount()
{
    static const AudioPortCount count = [] {
        auto p = juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_LV2);
        p->enableAllBuses();
        return AudioPortCount { (uint32_t) p->getTotalNumInputChannels(), (uint32_t) p->getTotalNumOutputChannels() };
    }();
    return count;
}

// The host's promised maximum block length; JUCE's instantiate has already refused a host
// that gives none.
int64_t maxBlockLength (const LV2_Feature* const* features)
{
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
    {
        if (std::strcmp ((*f)->URI, LV2_URID__map) == 0)
            map = static_cast<const LV2_URID_Map*> ((*f)->data);
        else if (std::strcmp ((*f)->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*> ((*f)->data);
    }
    if (map == nullptr || options == nullptr)
        return 0;
    const auto key = map->map (map->handle, LV2_BUF_SIZE__maxBlockLength);
    const auto atomInt = map->map (map->handle, "http://lv2plug.in/ns/ext/atom#Int");
    const auto atomLong = map->map (map->handle, "http://lv2plug.in/ns/ext/atom#Long");
    for (auto* o = options; o->key != 0 || o->value != nullptr; ++o)
    {
        if (o->key != key || o->value == nullptr)
            continue;
        if (o->type == atomInt && o->size == sizeof (int32_t))
            return *static_cast<const int32_t*> (o->value);
        if (o->type == atomLong && o->size == sizeof (int64_t))
            return *static_cast<const int64_t*> (o->value);
    }
    return 0;
}

struct Instance
{
    static constexpr uint32_t tag = 0x546f764c; // tells our handles from others in instance access
    uint32_t magic = tag;
    const LV2_Descriptor* juce = nullptr;
    LV2_Handle handle = nullptr;
    AudioPortCount ports;
    std::vector<float> silence, scratch;

    void* standIn (uint32_t port)
    {
        if (port < ports.inputs)
            return silence.data();
        if (port < ports.inputs + ports.outputs)
            return scratch.data();
        return nullptr;
    }

    void connect (uint32_t port, void* data) { juce->connect_port (handle, port, data != nullptr ? data : standIn (port)); }
};

Instance* self (LV2_Handle h) { return static_cast<Instance*> (h); }

LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features)
{
    const auto* juce = tovel_juce_lv2_descriptor (0);
    auto* handle = juce->instantiate (juce, rate, bundle, features);
    if (handle == nullptr)
        return nullptr;
    auto instance = std::make_unique<Instance>();
    instance->juce = juce;
    instance->handle = handle;
    instance->ports = audioPortCount();
    const auto frames = (size_t) std::max<int64_t> (maxBlockLength (features), 1);
    instance->silence.assign (frames, 0.0f);
    instance->scratch.assign (frames, 0.0f);
    // A port the host never connects reads the stand-in from the start.
    for (uint32_t p = 0; p < instance->ports.inputs + instance->ports.outputs; ++p)
        instance->connect (p, nullptr);
    return instance.release();
}

LV2_State_Status saveState (LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t flags, const LV2_Feature* const* features)
{
    auto* juceState = static_cast<const LV2_State_Interface*> (self (h)->juce->extension_data (LV2_STATE__interface));
    return juceState->save (self (h)->handle, store, state, flags, features);
}

LV2_State_Status restoreState (LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t flags, const LV2_Feature* const* features)
{
    auto* juceState = static_cast<const LV2_State_Interface*> (self (h)->juce->extension_data (LV2_STATE__interface));
    return juceState->restore (self (h)->handle, retrieve, state, flags, features);
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { saveState, restoreState };
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &state;
    // The rest (JUCE's manifest writer) takes no instance.
    return tovel_juce_lv2_descriptor (0)->extension_data (uri);
}

// JUCE's editor reaches its processor through instance access, which carries our handle.
LV2UI_Handle instantiateUi (const LV2UI_Descriptor*,
                            const char* pluginUri,
                            const char* bundle,
                            LV2UI_Write_Function write,
                            LV2UI_Controller controller,
                            LV2UI_Widget* widget,
                            const LV2_Feature* const* features)
{
    std::vector<LV2_Feature> copies;
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        copies.push_back (**f);
    for (auto& f : copies)
        if (std::strcmp (f.URI, LV2_INSTANCE_ACCESS_URI) == 0 && f.data != nullptr && self (f.data)->magic == Instance::tag)
            f.data = self (f.data)->handle;
    std::vector<const LV2_Feature*> list;
    for (auto& f : copies)
        list.push_back (&f);
    list.push_back (nullptr);
    const auto* juce = tovel_juce_lv2ui_descriptor (0);
    return juce->instantiate (juce, pluginUri, bundle, write, controller, widget, list.data());
}

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;
    static const LV2_Descriptor descriptor {
        tovel_juce_lv2_descriptor (0)->URI,
        instantiate,
        [] (LV2_Handle h, uint32_t port, void* data) { self (h)->connect (port, data); },
        [] (LV2_Handle h) {
            if (auto* juce = self (h)->juce; juce->activate != nullptr)
                juce->activate (self (h)->handle);
        },
        [] (LV2_Handle h, uint32_t frames) { self (h)->juce->run (self (h)->handle, frames); },
        [] (LV2_Handle h) {
            if (auto* juce = self (h)->juce; juce->deactivate != nullptr)
                juce->deactivate (self (h)->handle);
        },
        [] (LV2_Handle h) {
            self (h)->juce->cleanup (self (h)->handle);
            delete self (h);
        },
        extensionData,
    };
    return &descriptor;
}

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;
    static const LV2UI_Descriptor descriptor = [] {
        auto d = *tovel_juce_lv2ui_descriptor (0);
        d.instantiate = instantiateUi;
        return d;
    }();
    return &descriptor;
}

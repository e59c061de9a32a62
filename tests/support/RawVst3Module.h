#pragma once

// A minimal VST3 host: the built bundle opened through its factory as hosts open it, its
// component and controller connected as hosts connect them, and what it registers. No test
// framework here: the tests and the host-path benchmark both use it.

// JUCE first: its VST3 headers expect it.
#include <juce_audio_processors/juce_audio_processors.h>

#include "Vst3MemoryStream.h"

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

namespace qimtest
{
using namespace Steinberg;

// Parameter IDs as the wrapper exports them: JUCE string hashes of Params::pitch, Params::mix and
// Params::bypass, then the wrapper's own host bypass ('byps') and program change ('prst').
constexpr Vst::ParamID pitchId = 106677056;
constexpr Vst::ParamID mixId = 108124;
constexpr Vst::ParamID pluginBypassId = 773352680;
constexpr Vst::ParamID hostBypassId = 1652125811;
constexpr Vst::ParamID programId = 1886548852;

inline const char* const programNames[] = {"Unison", "Octave Up", "Octave Down", "Fifth", "Detune"};

inline juce::String toJuce(const Vst::TChar* text)
{
    return juce::String(
        juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(text)));
}

struct ExpectedClass
{
    const char* category;
    const char* printedId;
    unsigned char bytes[16];
};

// The raw bytes as they sit in the TUID. On Linux (COM_COMPATIBLE 0) INLINE_UID stores each
// 32-bit word most significant byte first, so the bytes read exactly like the printed form.
inline const ExpectedClass componentClass{
    kVstAudioEffectClass,
    "ABCDEF019182FAEB51696D6B4B7A3477",
    {0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB, 'Q', 'i', 'm', 'k', 'K', 'z', '4', 'w'}};
inline const ExpectedClass controllerClass{
    kVstComponentControllerClass,
    "ABCDEF011234ABCD51696D6B4B7A3477",
    {0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD, 'Q', 'i', 'm', 'k', 'K', 'z', '4', 'w'}};
inline const ExpectedClass compatibilityClass{
    "Plugin Compatibility Class",
    "ABCDEF01C0DEF00D51696D6B4B7A3477",
    {0xAB, 0xCD, 0xEF, 0x01, 0xC0, 0xDE, 0xF0, 0x0D, 'Q', 'i', 'm', 'k', 'K', 'z', '4', 'w'}};

//==============================================================================
// The bundle's binary opened as a host opens it: dlopen, ModuleEntry, GetPluginFactory; closed
// again with ModuleExit and dlclose.
class RawVst3Module
{
public:
    explicit RawVst3Module(const juce::String& bundlePath)
    {
        const auto binary =
            juce::File(bundlePath)
                .getChildFile("Contents/x86_64-linux")
                .getChildFile(juce::File(bundlePath).getFileNameWithoutExtension() + ".so");
        handle = dlopen(binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;

        using EntryFn = bool (*)(void*);
        using FactoryFn = IPluginFactory* (*)();
        auto entry = reinterpret_cast<EntryFn>(dlsym(handle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<FactoryFn>(dlsym(handle, "GetPluginFactory"));
        exitFn = reinterpret_cast<ExitFn>(dlsym(handle, "ModuleExit"));

        entered = entry != nullptr && entry(handle);
        if (entered && getFactory != nullptr)
            factory = owned(getFactory());
        if (factory)
            factory2 = FUnknownPtr<IPluginFactory2>(factory);
    }

    ~RawVst3Module()
    {
        factory2 = nullptr;
        factory = nullptr;
        if (entered && exitFn != nullptr)
            exitFn();
        if (handle != nullptr)
            dlclose(handle);
    }

    bool isLoaded() const { return factory2 != nullptr; }
    IPluginFactory2& getFactory() const { return *factory2; }

    // A fresh instance of class `cid`, asked for interface I; null if the factory refuses.
    template <typename I> IPtr<I> create(const unsigned char (&cid)[16]) const
    {
        void* obj = nullptr;
        if (factory2->createInstance(reinterpret_cast<FIDString>(cid), I::iid, &obj) != kResultOk)
            return nullptr;
        return owned(static_cast<I*>(obj));
    }

private:
    using ExitFn = bool (*)();

    void* handle = nullptr;
    ExitFn exitFn = nullptr;
    bool entered = false;
    IPtr<IPluginFactory> factory;
    IPtr<IPluginFactory2> factory2;
};

// A component and its controller, initialised without a host context and connected to each
// other the way hosts connect them (the controller only learns its parameters from that link).
struct ConnectedPlugIn
{
    explicit ConnectedPlugIn(const RawVst3Module& module)
    {
        component = module.create<Vst::IComponent>(componentClass.bytes);
        controller = module.create<Vst::IEditController>(controllerClass.bytes);
        if (!component || !controller)
            return;

        initialised = component->initialize(nullptr) == kResultOk &&
                      controller->initialize(nullptr) == kResultOk;
        parametersBeforeConnect = controller->getParameterCount();

        componentPoint = FUnknownPtr<Vst::IConnectionPoint>(component);
        controllerPoint = FUnknownPtr<Vst::IConnectionPoint>(controller);
        connected = componentPoint && controllerPoint &&
                    componentPoint->connect(controllerPoint) == kResultOk &&
                    controllerPoint->connect(componentPoint) == kResultOk;
    }

    ~ConnectedPlugIn()
    {
        if (connected)
        {
            controllerPoint->disconnect(componentPoint);
            componentPoint->disconnect(controllerPoint);
        }
        if (initialised)
        {
            controller->terminate();
            component->terminate();
        }
    }

    bool isReady() const { return initialised && connected; }

    IPtr<Vst::IComponent> component;
    IPtr<Vst::IEditController> controller;
    IPtr<Vst::IConnectionPoint> componentPoint, controllerPoint;
    int32 parametersBeforeConnect = -1;
    bool initialised = false, connected = false;
};

// Stereo processing as a host starts it (setupProcessing, setActive, setProcessing) and runs it:
// one block in place per call to process().
class StereoProcessing
{
public:
    StereoProcessing(ConnectedPlugIn& plugIn, double sampleRate, int32 maxBlockSize)
        : component(plugIn.component),
          processor(FUnknownPtr<Vst::IAudioProcessor>(plugIn.component))
    {
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, maxBlockSize, sampleRate};
        started = processor && processor->setupProcessing(setup) == kResultOk &&
                  component->setActive(true) == kResultOk;
        if (started)
            processor->setProcessing(true);
    }

    ~StereoProcessing()
    {
        if (started)
        {
            processor->setProcessing(false);
            component->setActive(false);
        }
    }

    bool isStarted() const { return started; }

    tresult process(float* left, float* right, int32 numSamples,
                    Vst::IParameterChanges* changes = nullptr)
    {
        float* channels[] = {left, right};
        Vst::AudioBusBuffers in{}, out{};
        in.numChannels = out.numChannels = 2;
        in.channelBuffers32 = out.channelBuffers32 = channels;
        Vst::ProcessData data{};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &in;
        data.outputs = &out;
        data.inputParameterChanges = changes;
        return processor->process(data);
    }

private:
    IPtr<Vst::IComponent> component;
    IPtr<Vst::IAudioProcessor> processor;
    bool started = false;
};
} // namespace qimtest

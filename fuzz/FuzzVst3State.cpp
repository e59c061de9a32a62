// libFuzzer target: IComponent::setState given arbitrary bytes, as a host calls it when it loads
// a project. The VST3 client (JUCE's, patched as the bundle has it) is compiled in, so the input
// goes through its trailer handling before it reaches the processor. After every input: the
// state the component then saves has a well-formed trailer and every parameter within range,
// and another component given that state saves it back byte for byte.

#include "FuzzChecks.h"
#include "Vst3MemoryStream.h"
#include "Vst3StateLayout.h"

#include <cstdint>

using namespace Steinberg;

extern "C" IPluginFactory* PLUGIN_API GetPluginFactory();

namespace
{
IPtr<Vst::IComponent> createComponent(IPluginFactory& factory)
{
    for (int32 i = 0; i < factory.countClasses(); ++i)
    {
        PClassInfo info{};
        if (factory.getClassInfo(i, &info) != kResultOk ||
            std::strcmp(info.category, kVstAudioEffectClass) != 0)
            continue;
        void* obj = nullptr;
        if (factory.createInstance(info.cid, Vst::IComponent::iid, &obj) != kResultOk)
            break;
        auto component = owned(static_cast<Vst::IComponent*>(obj));
        qimfuzz::require(component->initialize(nullptr) == kResultOk, "the component initialises");
        return component;
    }
    qimfuzz::fail("the factory creates the audio component");
}

std::vector<char> stateOf(Vst::IComponent& component)
{
    qimtest::VectorStream stream;
    qimfuzz::require(component.getState(&stream) == kResultOk, "getState succeeds");
    return stream.data();
}

void load(Vst::IComponent& component, std::vector<char> bytes)
{
    qimtest::VectorStream stream(std::move(bytes));
    component.setState(&stream);
    qimfuzz::require(stream.references() == 1, "the component keeps no reference to the stream");
}

// Two long-lived components, each reset to the default state before use, so that every input
// is judged on its own; creating components per input would restart JUCE's message thread.
struct Host
{
    IPtr<IPluginFactory> factory = owned(GetPluginFactory());
    IPtr<Vst::IComponent> loaded = createComponent(*factory);
    IPtr<Vst::IComponent> reloaded = createComponent(*factory);
    std::vector<char> defaultState = stateOf(*loaded);
    std::vector<qimfuzz::ParameterRange> ranges = qimfuzz::parameterRanges();
};

// Never destroyed: libFuzzer ends the process from inside its loop.
Host* host = nullptr;

void requireWellFormedTrailerTree(const juce::MemoryBlock& treeBytes)
{
    const auto tree = juce::ValueTree::readFromData(treeBytes.getData(), treeBytes.getSize());
    qimfuzz::require(tree.getType().toString() == qimtest::privateDataMagic,
                     "the trailer holds JUCE's private tree");
    qimfuzz::require(tree.getProperty("Bypass").isBool(), "the trailer holds the host bypass");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    host = new Host();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    load(*host->loaded, host->defaultState);
    load(*host->loaded, std::vector<char>(data, data + size));

    const auto saved = stateOf(*host->loaded);
    const auto parts = qimtest::splitState(saved);
    qimfuzz::require(parts.has_value(), "the saved state ends in a well-formed trailer");
    qimfuzz::requireSavedValuesInRange(parts->blob, host->ranges);
    requireWellFormedTrailerTree(parts->trailerTree);

    load(*host->reloaded, host->defaultState);
    load(*host->reloaded, saved);
    qimfuzz::require(stateOf(*host->reloaded) == saved,
                     "the saved state loads into another component and saves back the same");
    return 0;
}

#pragma once

// The minimal VST3 host of RawVst3Module.h as a test fixture on the built bundle, with the byte
// layout of the state JUCE's client writes.

#include "PluginProcessor.h"
#include "RawVst3Module.h"
#include "Vst3StateLayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qimtest
{
using namespace Steinberg;

inline const juce::String bundlePath{QIM_VST3_BUNDLE_PATH};

class RawVst3Factory : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(module.isLoaded()) << "cannot load " << bundlePath; }

    // A component initialised without a host context, or null.
    IPtr<Vst::IComponent> createComponent() const
    {
        auto component = module.create<Vst::IComponent>(componentClass.bytes);
        if (component && component->initialize(nullptr) != kResultOk)
            return nullptr;
        return component;
    }

    static std::vector<char> stateOf(Vst::IComponent& component)
    {
        VectorStream stream;
        EXPECT_EQ(kResultOk, component.getState(&stream));
        EXPECT_EQ(1, stream.references());
        return stream.data();
    }

    // Hands `bytes` to setState; the wrapper must keep no reference to the stream afterwards.
    static void restore(Vst::IComponent& component, std::vector<char> bytes, bool sizeable)
    {
        VectorStream stream(std::move(bytes), sizeable);
        EXPECT_EQ(kResultTrue, component.setState(&stream));
        EXPECT_EQ(1, stream.references());
    }

    RawVst3Module module{bundlePath};
};

} // namespace qimtest

// Loads the built VST3 bundle from the build tree and checks what a host sees: first through the
// factory's raw VST3 interfaces, then through JUCE's own VST3 hosting.

#include "BlockLoop.h"
#include "HostedBundle.h"
#include "PluginCompatibilityInterface.h"
#include "PluginProcessor.h"
#include "RawVst3Host.h"
#include "SampleComparison.h"
#include "UiTestSupport.h"
#include "Vst3MemoryStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Steinberg
{
// Defines the storage for IPluginCompatibility's interface ID in this test program, inside
// Steinberg's namespace as the macro expects; module.create and FUnknownPtr below read
// IPluginCompatibility::iid, which would otherwise have no definition to link against.
DEF_CLASS_IID(IPluginCompatibility)
} // namespace Steinberg

using namespace Steinberg;
using namespace qimtest;

namespace
{
// Used both to load the bundle and as the time base of makeTestSignal, so the hosted and direct
// processors see the same rate.
constexpr double sampleRate = 48000.0;
// The maximum both hosted and direct processors are prepared for; blockPattern's largest block
// equals it and the audio thread's blocks are exactly this long.
constexpr int maxBlockSize = 512;

// The form VST3 tools print a class ID in: 32 upper-case hex digits.
std::string printedUid(const TUID uid)
{
    // Thirty-two hex digits plus the terminating nul that FUID::toString writes; zero-filled so
    // the text ends even if fewer characters are written.
    char text[33] = {};
    FUID::fromTUID(uid).toString(text);
    return text;
}

// Compares the raw sixteen bytes in stored order, while printedUid checks the text form; the tests
// use both so that a byte-order slip shows in one of them.
bool sameUid(const TUID uid, const unsigned char (&bytes)[16])
{
    return std::memcmp(uid, bytes, sizeof(TUID)) == 0;
}

// Checks `state` byte for byte: `blob`, then a well-formed private trailer whose bypass flag is
// `hostBypass`. The trailer is parsed rather than rebuilt so that a wrong layout shows where.
void expectBlobWithTrailer(const std::vector<char>& state, const juce::MemoryBlock& blob,
                           bool hostBypass)
{
    // Eight zero bytes right after the blob, the eight-byte tree length before the magic, and the
    // magic itself: every byte of the trailer that is not the tree.
    constexpr size_t fixedBytes = 8 + 8 + magicLength;
    // Guarantees the fixed parts fit with a non-empty tree before the pointer arithmetic below; as
    // an ASSERT it returns early, so no read ever starts before the data.
    ASSERT_GT(state.size(), blob.getSize() + fixedBytes);
    EXPECT_EQ(0, std::memcmp(state.data(), blob.getData(), blob.getSize()));

    const char* trailer = state.data() + blob.getSize();
    // The eight bytes after the blob, read as a little-endian 64-bit value, must all be zero.
    EXPECT_EQ(0, juce::ByteOrder::littleEndianInt64(trailer));

    const char* end = state.data() + state.size();
    // The magic is stored without a terminator, so exactly the last magicLength bytes are compared
    // with the C string.
    EXPECT_EQ(std::string(privateDataMagic), std::string(end - magicLength, end));

    // The length is stored little-endian just in front of the magic.
    const auto treeLength = (size_t)juce::ByteOrder::littleEndianInt64(end - magicLength - 8);
    // Only a length that accounts for every remaining byte passes; checked before readFromData so
    // a wrong length cannot send the parse past the end.
    ASSERT_EQ(state.size(), blob.getSize() + fixedBytes + treeLength);

    // The tree starts after the eight zero bytes and its type name is the magic string itself.
    const auto tree = juce::ValueTree::readFromData(trailer + 8, treeLength);
    EXPECT_EQ(juce::String(privateDataMagic), tree.getType().toString());
    EXPECT_EQ(1, tree.getNumProperties());
    EXPECT_EQ(0, tree.getNumChildren());
    const auto bypass = tree.getProperty("Bypass");
    // The flag must be stored as a bool var, not as a number that merely converts to one.
    EXPECT_TRUE(bypass.isBool());
    EXPECT_EQ(hostBypass, (bool)bypass);
}

TEST_F(RawVst3Factory, FactoryAndClassInfoIdentifyThePlugIn)
{
    auto& factory = module.getFactory();

    PFactoryInfo info{};
    ASSERT_EQ(kResultOk, factory.getFactoryInfo(&info));
    EXPECT_STREQ("QIM Audio", info.vendor);
    EXPECT_STREQ("", info.url);
    EXPECT_STREQ("", info.email);
    // Exact equality: the Unicode flag is the only factory flag set, none of the others.
    EXPECT_EQ(PFactoryInfo::kUnicode, info.flags);

    // The component, its controller and the compatibility class, in that order.
    ASSERT_EQ(3, factory.countClasses());

    // Same order as the factory's class indices, so classes[index] is what getClassInfo2(index)
    // must describe.
    const ExpectedClass* classes[] = {&componentClass, &controllerClass, &compatibilityClass};
    for (int32 index = 0; index < 3; ++index)
    {
        const auto& expected = *classes[index];
        SCOPED_TRACE(expected.category);

        PClassInfo2 cls{};
        ASSERT_EQ(kResultOk, factory.getClassInfo2(index, &cls));
        EXPECT_STREQ(expected.category, cls.category);
        EXPECT_STREQ("QIM PITCH", cls.name);
        EXPECT_STREQ("QIM Audio", cls.vendor);
        EXPECT_STREQ("0.1.0", cls.version);
        // Only the two plug-in classes, at indices 0 and 1, carry the Fx sub-category; the
        // compatibility class has none.
        EXPECT_STREQ(index < 2 ? "Fx" : "", cls.subCategories);
        // No class flags at all, so neither the distributable nor the simple-mode flag is set.
        EXPECT_EQ(0u, cls.classFlags);
        // Hosts may create any number of instances of each class.
        EXPECT_EQ(PClassInfo::kManyInstances, cls.cardinality);
        // The VST3 SDK bundled with JUCE 7.0.5.
        EXPECT_STREQ("VST 3.7.2", cls.sdkVersion);
        // Checked as raw bytes and as printed text, as sameUid's note explains.
        EXPECT_TRUE(sameUid(cls.cid, expected.bytes));
        EXPECT_EQ(expected.printedId, printedUid(cls.cid));
    }
}

// What a host asks the compatibility class: which older plug-ins this one replaces. None.
TEST_F(RawVst3Factory, CompatibilityClassDeclaresThatItReplacesNothing)
{
    // Relies on the interface ID defined at the top of this file.
    auto compatibility = module.create<IPluginCompatibility>(compatibilityClass.bytes);
    ASSERT_TRUE(compatibility);

    // Collects what the class writes so it can be compared as text.
    VectorStream stream;
    ASSERT_EQ(kResultOk, compatibility->getCompatibilityJSON(&stream));
    // An empty JSON array: no older plug-in is listed.
    EXPECT_EQ(std::string("[]"), std::string(stream.data().begin(), stream.data().end()));
    // A null stream is refused with some non-OK result rather than being written to.
    EXPECT_NE(kResultOk, compatibility->getCompatibilityJSON(nullptr));

    // Its interfaces: itself and FUnknown, nothing of a plug-in's.
    FUnknownPtr<FUnknown> unknown(compatibility);
    // FUnknown is reachable through queryInterface, as for any VST3 object.
    EXPECT_TRUE(unknown);
    FUnknownPtr<Vst::IComponent> notAComponent(compatibility);
    // Querying IComponent on the object yields nothing.
    EXPECT_FALSE(notAComponent);
    // The factory also refuses to create the compatibility class when asked for a component
    // interface.
    EXPECT_FALSE(module.create<Vst::IComponent>(compatibilityClass.bytes));

    // Reference counting as for any VST3 object (two references are held here).
    EXPECT_EQ(3u, compatibility->addRef());
    // The two held references are `compatibility` and `unknown` (notAComponent holds none): addRef
    // lifts the count from 2 to 3, release brings it back to 2.
    EXPECT_EQ(2u, compatibility->release());
}

TEST_F(RawVst3Factory, ComponentNamesItsControllerAndHasOneStereoBusEachWay)
{
    auto component = createComponent();
    ASSERT_TRUE(component);

    // Zeroed so a call that wrote nothing could not match by chance.
    TUID controllerId{};
    ASSERT_EQ(kResultOk, component->getControllerClassId(controllerId));
    EXPECT_TRUE(sameUid(controllerId, controllerClass.bytes));
    EXPECT_EQ(controllerClass.printedId, printedUid(controllerId));

    // No event buses either way, so the component neither takes nor sends MIDI.
    EXPECT_EQ(0, component->getBusCount(Vst::kEvent, Vst::kInput));
    EXPECT_EQ(0, component->getBusCount(Vst::kEvent, Vst::kOutput));

    // The bus arrangement is asked of the same object through its audio-processor interface.
    FUnknownPtr<Vst::IAudioProcessor> processor(component);
    ASSERT_TRUE(processor);

    const struct
    {
        Vst::BusDirection direction;
        const char* name;
    } buses[] = {{Vst::kInput, "Input"}, {Vst::kOutput, "Output"}};

    for (const auto& bus : buses)
    {
        SCOPED_TRACE(bus.name);
        EXPECT_EQ(1, component->getBusCount(Vst::kAudio, bus.direction));

        Vst::BusInfo info{};
        ASSERT_EQ(kResultOk, component->getBusInfo(Vst::kAudio, bus.direction, 0, info));
        EXPECT_EQ(2, info.channelCount);
        EXPECT_EQ(juce::String(bus.name), toJuce(info.name));
        EXPECT_EQ(Vst::kMain, info.busType);
        // The bus is active without the host having to activate it.
        EXPECT_NE(0u, info.flags & Vst::BusInfo::kDefaultActive);

        Vst::SpeakerArrangement arrangement = 0;
        ASSERT_EQ(kResultOk, processor->getBusArrangement(bus.direction, 0, arrangement));
        // Each bus is plain left/right stereo.
        EXPECT_EQ(Vst::SpeakerArr::kStereo, arrangement);
    }

    // Ended explicitly before the smart pointer lets go of the component.
    component->terminate();
}

TEST_F(RawVst3Factory, ConnectedControllerListsParametersAndFactoryPresets)
{
    // A component and controller created and connected to each other.
    ConnectedPlugIn plugIn(module);
    ASSERT_TRUE(plugIn.isReady());

    // The JUCE controller builds its parameter list from the component it is connected to.
    EXPECT_EQ(0, plugIn.parametersBeforeConnect);

    // In the controller's index order: the plug-in's own bypass at 2, then the host bypass at 3.
    const struct
    {
        const char* title;
        Vst::ParamID id;
        int32 flags;
        int32 stepCount;
        double defaultValue;
    } expected[] = {
        {"Pitch", pitchId, Vst::ParameterInfo::kCanAutomate, 0, 0.5},
        {"Mix", mixId, Vst::ParameterInfo::kCanAutomate, 0, 1.0},
        {"Bypass", pluginBypassId, Vst::ParameterInfo::kCanAutomate, 1, 0.0},
        {"Bypass", hostBypassId, Vst::ParameterInfo::kCanAutomate | Vst::ParameterInfo::kIsBypass,
         1, 0.0},
        {"Program", programId,
         Vst::ParameterInfo::kCanAutomate | Vst::ParameterInfo::kIsProgramChange, 4, 0.0},
    };

    auto& controller = *plugIn.controller;
    // Exactly five parameters, no more than the table.
    ASSERT_EQ((int32)std::size(expected), controller.getParameterCount());

    for (int32 i = 0; i < controller.getParameterCount(); ++i)
    {
        const auto& want = expected[i];
        SCOPED_TRACE(want.id);

        Vst::ParameterInfo info{};
        ASSERT_EQ(kResultOk, controller.getParameterInfo(i, info));
        EXPECT_EQ(juce::String(want.title), toJuce(info.title));
        EXPECT_EQ(want.id, info.id);
        EXPECT_EQ(want.flags, info.flags);
        EXPECT_EQ(want.stepCount, info.stepCount);
        // Defaults are normalised: pitch 0.5 is (0 + 24) / 48, no shift; step count 1 gives the
        // two bypass states and 4 gives the program's five positions 0, 0.25, 0.5, 0.75, 1.
        EXPECT_EQ(want.defaultValue, info.defaultNormalizedValue);
        EXPECT_EQ(Vst::kRootUnitId, info.unitId);
    }

    // The unit interface is queried on the controller, where the program list lives.
    FUnknownPtr<Vst::IUnitInfo> units(plugIn.controller);
    ASSERT_TRUE(units);

    Vst::UnitInfo root{};
    ASSERT_EQ(kResultOk, units->getUnitInfo(0, root));
    // The root unit names the program parameter's ID as its program list, tying the list to that
    // parameter.
    EXPECT_EQ((Vst::ProgramListID)programId, root.programListId);

    ASSERT_EQ(1, units->getProgramListCount());
    Vst::ProgramListInfo list{};
    ASSERT_EQ(kResultOk, units->getProgramListInfo(0, list));
    EXPECT_EQ((Vst::ProgramListID)programId, list.id);
    EXPECT_EQ(juce::String("Factory Presets"), toJuce(list.name));
    // One program per entry of programNames.
    ASSERT_EQ((int32)std::size(programNames), list.programCount);

    for (int32 program = 0; program < list.programCount; ++program)
    {
        Vst::String128 name{};
        ASSERT_EQ(kResultOk, units->getProgramName(list.id, program, name));
        EXPECT_EQ(juce::String(programNames[program]), toJuce(name));

        // The program parameter shows the same names at its step positions.
        Vst::String128 shown{};
        // With four steps program n sits at n / 4, so program 1 is asked for at 0.25 and must read
        // as the same name as the list gives.
        ASSERT_EQ(kResultOk, controller.getParamStringByValue(programId, program / 4.0, shown));
        EXPECT_EQ(juce::String(programNames[program]), toJuce(shown));
    }
}

TEST_F(RawVst3Factory, ComponentStateIsProcessorBlobFollowedByPrivateTrailer)
{
    auto component = createComponent();
    ASSERT_TRUE(component);

    // The size is pinned, so a change in the processor's saved format shows here before anything
    // else.
    const auto blob = processorState(-1);
    ASSERT_EQ(127u, blob.getSize());

    const auto state = stateOf(*component);
    expectBlobWithTrailer(state, blob, false);
    // After the parse has located any layout mistake, the whole state must also equal the bytes
    // withPrivateTrailer builds.
    EXPECT_EQ(withPrivateTrailer(blob, false), state);

    component->terminate();
}

TEST_F(RawVst3Factory, ComponentStateRoundTripsThroughFreshComponents)
{
    const auto defaultBlob = processorState(-1);
    const auto octaveUp = processorState(1);
    // The restored blob must differ from the default one, or a restore that did nothing would pass
    // unnoticed.
    ASSERT_NE(defaultBlob, octaveUp);

    // The wrapper reads a sized stream in one go and any other stream until it runs dry.
    for (const bool sizeable : {true, false})
    {
        SCOPED_TRACE(sizeable ? "sizeable stream" : "plain stream");

        // Full state, host bypass engaged: both the blob and the flag come back, and a fresh
        // component given that state saves the same bytes.
        auto first = createComponent();
        ASSERT_TRUE(first);
        // The trailer's bypass flag is true here, unlike a fresh component's false.
        restore(*first, withPrivateTrailer(octaveUp, true), sizeable);
        const auto saved = stateOf(*first);
        expectBlobWithTrailer(saved, octaveUp, true);

        auto second = createComponent();
        ASSERT_TRUE(second);
        // Restoring what the first component saved must give back identical bytes.
        restore(*second, saved, sizeable);
        EXPECT_EQ(saved, stateOf(*second));

        // A bare processor blob, as written without the JUCE trailer, is taken as it is.
        auto third = createComponent();
        ASSERT_TRUE(third);
        // Without a trailer the host bypass is not touched and is saved as its default, false.
        restore(*third, toVector(octaveUp), sizeable);
        expectBlobWithTrailer(stateOf(*third), octaveUp, false);

        // All three are ended inside each pass, so the next pass starts with fresh components.
        for (auto* component : {first.get(), second.get(), third.get()})
            component->terminate();
    }
}

//==============================================================================
juce::AudioBuffer<float> makeTestSignal(int numSamples)
{
    // Two channels, matching the stereo buses.
    juce::AudioBuffer<float> signal(2, numSamples);
    // A fixed seed gives the same noise on every call, so renders of separate processors can be
    // compared sample for sample.
    juce::Random random(20240611);
    const float twoPi = juce::MathConstants<float>::twoPi;
    for (int n = 0; n < numSamples; ++n)
    {
        // Sample index turned into seconds at the test's rate.
        const float t = (float)n / (float)sampleRate;
        // Noise in [-0.1, 0.1), added to one channel and subtracted from the other so the channels
        // differ; peaks stay under 0.6.
        const float noise = random.nextFloat() * 0.2f - 0.1f;
        // Different frequencies per channel (220 Hz left, 331 Hz right) so a channel swap would
        // show.
        signal.setSample(0, n, 0.5f * std::sin(twoPi * 220.0f * t) + noise);
        signal.setSample(1, n, 0.4f * std::sin(twoPi * 331.0f * t) - noise);
    }
    return signal;
}

// Block sizes cycled through while rendering; each fits the prepared maximum.
const std::vector<int> blockPattern{512, 100, 1, 333};

// Runs `input` through `processor` in blocks cycling through `blockPattern`. Before each block,
// `beforeBlock` receives the block's index; `bypassedCall` uses processBlockBypassed instead.
juce::AudioBuffer<float> render(juce::AudioProcessor& processor,
                                const juce::AudioBuffer<float>& input,
                                const std::function<void(int)>& beforeBlock = {},
                                bool bypassedCall = false)
{
    // The copy is processed in place and returned, leaving `input` untouched for further renders.
    juce::AudioBuffer<float> output(input);
    // processInBlocks calls beforeBlock with each block's index and picks processBlockBypassed
    // when bypassedCall is set.
    qimtool::processInBlocks(processor, output, blockPattern, beforeBlock, bypassedCall);
    return output;
}

// The first parameter called `name`: for the hosted plug-in "Bypass" finds the plug-in's own
// bypass, which comes before the host bypass.
juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& processor, const char* name)
{
    // Parameters are searched in index order and names compared at up to 64 characters.
    for (auto* parameter : processor.getParameters())
        if (parameter->getName(64) == name)
            return parameter;
    // No match returns null; the callers here dereference the result without checking.
    return nullptr;
}

float pitchNormalised(float semitones)
{
    // Maps -24 to +24 semitones onto 0 to 1: +12 gives 36 / 48 = 0.75 and -24 gives 0.
    return (semitones + 24.0f) / 48.0f;
}

// Several passes of the block pattern: long enough for the shifter's window to
// cycle through completely more than once.
constexpr int renderLength = 6 * (512 + 100 + 1 + 333);

class HostedVst3 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The scanned description is kept for the scan test; a missing one fails every test in
        // this fixture.
        description = scanBundle(bundlePath);
        ASSERT_NE(nullptr, description);
        instance = createInstance();
        ASSERT_NE(nullptr, instance);
        // Prepared with the same rate and maximum block as the hosted instance, so their outputs
        // are comparable.
        reference.prepareToPlay(sampleRate, maxBlockSize);
    }

    void TearDown() override
    {
        // Skipped when loading failed in SetUp.
        if (instance != nullptr)
            instance->releaseResources();
    }

    // A load error is reported without stopping the test; callers check for null themselves.
    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto created = loadBundle(bundlePath, sampleRate, maxBlockSize, error);
        EXPECT_TRUE(error.isEmpty()) << error;
        return created;
    }

    std::unique_ptr<juce::PluginDescription> description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    // A direct processor that has the same settings applied to it as the hosted one.
    PitchProcessor reference;
};

TEST_F(HostedVst3, ScanDescribesOneStereoEffect)
{
    EXPECT_EQ(juce::String("QIM PITCH"), description->name);
    EXPECT_EQ(juce::String("QIM Audio"), description->manufacturerName);
    EXPECT_EQ(juce::String("0.1.0"), description->version);
    EXPECT_EQ(juce::String("VST3"), description->pluginFormatName);
    EXPECT_EQ(juce::String("Fx"), description->category);
    EXPECT_FALSE(description->isInstrument);
    EXPECT_EQ(2, description->numInputChannels);
    EXPECT_EQ(2, description->numOutputChannels);
    // The description identifies the plug-in by the bundle's path.
    EXPECT_EQ(bundlePath, description->fileOrIdentifier);
}

TEST_F(HostedVst3, HostSeesParametersProgramsAndNoTailOrLatency)
{
    const struct
    {
        const char* name;
        const char* id;
    } expected[] = {{"Pitch", "106677056"},
                    {"Mix", "108124"},
                    {"Bypass", "773352680"},
                    {"Bypass", "1652125811"},
                    {"Program", "1886548852"}};

    // Same order as the raw controller's list: plug-in bypass at 2, host bypass at 3.
    const auto& parameters = instance->getParameters();
    ASSERT_EQ((int)std::size(expected), parameters.size());
    for (int i = 0; i < parameters.size(); ++i)
    {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(juce::String(expected[i].name), parameters[i]->getName(64));
        // Hosted parameter IDs are the VST3 parameter IDs written in decimal.
        EXPECT_EQ(juce::String(expected[i].id), instance->getHostedParameter(i)->getParameterID());
    }
    // The host sees the second Bypass, index 3, as its bypass; findParameter's "Bypass" finds
    // index 2 instead.
    EXPECT_EQ(parameters[3], instance->getBypassParameter());

    // One program per factory preset name.
    ASSERT_EQ((int)std::size(programNames), instance->getNumPrograms());
    for (int program = 0; program < instance->getNumPrograms(); ++program)
        EXPECT_EQ(juce::String(programNames[program]), instance->getProgramName(program));

    // Value text is the plug-in's own, passed through the controller.
    const struct
    {
        int index;
        float value;
        const char* text;
    } texts[] = {{0, 0.75f, "12.0"}, {0, 0.0f, "-24.0"},      {1, 0.999f, "99%"}, {1, 0.5f, "50%"},
                 {1, 0.0f, "0%"},    {4, 0.25f, "Octave Up"}, {4, 1.0f, "Detune"}};
    for (const auto& row : texts)
        EXPECT_EQ(juce::String(row.text), parameters[row.index]->getText(row.value, 64))
            << parameters[row.index]->getName(64) << " at " << row.value;

    // No tail and no latency reach the host.
    EXPECT_EQ(0.0, instance->getTailLengthSeconds());
    EXPECT_EQ(0, instance->getLatencySamples());
    EXPECT_FALSE(instance->acceptsMidi());
    EXPECT_FALSE(instance->producesMidi());
}

TEST_F(HostedVst3, EveryBypassPassesInputThroughUnchanged)
{
    const struct
    {
        const char* how;
        // What switches the bypass on; empty for the processBlockBypassed case, which only changes
        // the call.
        std::function<void(juce::AudioPluginInstance&)> engage;
        // When set, render calls processBlockBypassed instead of processBlock.
        bool bypassedCall;
    } ways[] = {
        {"host bypass parameter",
         [](juce::AudioPluginInstance& p) { p.getBypassParameter()->setValueNotifyingHost(1.0f); },
         false},
        {"processBlockBypassed", [](juce::AudioPluginInstance&) {}, true},
        {"plug-in bypass parameter",
         [](juce::AudioPluginInstance& p)
         { findParameter(p, "Bypass")->setValueNotifyingHost(1.0f); },
         false},
    };

    const auto input = makeTestSignal(renderLength);

    for (const auto& way : ways)
    {
        SCOPED_TRACE(way.how);
        // A fresh instance per way, so an earlier way's bypass cannot carry into the next.
        auto plugIn = createInstance();
        ASSERT_NE(nullptr, plugIn);
        // +12 semitones, normalised as 0.75.
        findParameter(*plugIn, "Pitch")->setValueNotifyingHost(pitchNormalised(12.0f));

        // Shifting first, so the bypass must also drop the running shifter's output.
        const auto shifted = render(*plugIn, input);
        // The shift must audibly change the signal first, or an unchanged bypassed output would
        // prove nothing.
        ASSERT_FALSE(sameSamples(input, shifted));

        way.engage(*plugIn);
        const auto bypassed = render(*plugIn, input, {}, way.bypassedCall);
        // Exact samples: the bypass passes input through with no gain, delay or leftover shifter
        // output.
        EXPECT_TRUE(sameSamples(input, bypassed));
        plugIn->releaseResources();
    }
}

TEST_F(HostedVst3, RendersBitForBitLikeTheDirectProcessor)
{
    // A program (-1 for none) and parameter values, applied in that order.
    struct Settings
    {
        // -1 leaves the program alone.
        int program = -1;
        std::vector<std::pair<const char*, float>> values;

        // The program first, so the listed values then override what it set.
        void applyTo(juce::AudioProcessor& processor) const
        {
            if (program >= 0)
                processor.setCurrentProgram(program);
            for (const auto& [name, value] : values)
                findParameter(processor, name)->setValueNotifyingHost(value);
        }
    };

    const struct
    {
        const char* name;
        Settings before;
        // Block 9 of the pattern is a 100-sample block starting at sample 2404 (two 946-sample
        // cycles plus 512); block 5 is a 100-sample block at sample 1458.
        int changeAtBlock; // -1: no change while rendering
        Settings change;
    } cases[] = {
        {"Octave Up program", {1, {}}, -1, {}},
        {"pitch +7, mix 50, then pitch -5 mid-stream",
         {-1, {{"Pitch", pitchNormalised(7.0f)}, {"Mix", 0.5f}}},
         9,
         {-1, {{"Pitch", pitchNormalised(-5.0f)}}}},
        {"pitch -24, mix 99.9", {-1, {{"Pitch", 0.0f}, {"Mix", 0.999f}}}, -1, {}},
        {"Detune program, then Octave Down mid-stream", {4, {}}, 5, {2, {}}},
    };

    const auto input = makeTestSignal(renderLength);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto plugIn = createInstance();
        ASSERT_NE(nullptr, plugIn);
        // A fresh direct processor per case, prepared like the hosted one.
        PitchProcessor direct;
        direct.prepareToPlay(sampleRate, maxBlockSize);

        // One lambda for both processors, so the settings, the change and its block index are
        // applied identically.
        auto run = [&c, &input](juce::AudioProcessor& processor)
        {
            c.before.applyTo(processor);
            return render(processor, input,
                          [&](int block)
                          {
                              if (block == c.changeAtBlock)
                                  c.change.applyTo(processor);
                          });
        };

        const auto expected = run(direct);
        const auto hosted = run(*plugIn);

        // Each case must change the sound, or equality with the hosted render would be trivial.
        ASSERT_FALSE(sameSamples(input, expected));
        // Bit-for-bit equal, not just close.
        EXPECT_TRUE(sameSamples(expected, hosted));
        plugIn->releaseResources();
    }
}

TEST_F(HostedVst3, StateRestoresParametersInASecondInstance)
{
    findParameter(*instance, "Pitch")->setValueNotifyingHost(pitchNormalised(7.0f));
    findParameter(*instance, "Mix")->setValueNotifyingHost(0.5f);
    // The host bypass too, so its flag has to survive in the trailer.
    instance->getBypassParameter()->setValueNotifyingHost(1.0f);

    juce::MemoryBlock state;
    instance->getStateInformation(state);

    auto restored = createInstance();
    ASSERT_NE(nullptr, restored);
    // Restored into a separate, newly loaded instance.
    restored->setStateInformation(state.getData(), (int)state.getSize());

    // The values a direct processor holds after the same settings.
    findParameter(reference, "Pitch")->setValueNotifyingHost(pitchNormalised(7.0f));
    // The reference holds the normalised values the processor itself stores for these settings.
    findParameter(reference, "Mix")->setValueNotifyingHost(0.5f);

    const auto& parameters = restored->getParameters();
    // The same five parameters as in the first instance.
    ASSERT_EQ(5, parameters.size());
    EXPECT_EQ(findParameter(reference, "Pitch")->getValue(), parameters[0]->getValue());
    EXPECT_EQ(findParameter(reference, "Mix")->getValue(), parameters[1]->getValue());
    // The plug-in's own bypass was never touched and stays off.
    EXPECT_EQ(0.0f, parameters[2]->getValue());
    // The host bypass comes back on from the trailer.
    EXPECT_EQ(1.0f, restored->getBypassParameter()->getValue());

    // The restored values reach the audio, not just the host's view of them.
    restored->getBypassParameter()->setValueNotifyingHost(0.0f);
    // The host bypass was switched off first, so the restored instance actually processes, like
    // the never-bypassed reference.
    const auto input = makeTestSignal(renderLength);
    // Equal output shows pitch and mix reached the processor, not just the parameter values.
    EXPECT_TRUE(sameSamples(render(reference, input), render(*restored, input)));
    restored->releaseResources();
}
} // namespace

TEST_F(RawVst3Factory, ControllerOffersAFixedSize430By400View)
{
    ConnectedPlugIn plugIn(module);
    ASSERT_TRUE(plugIn.isReady());
    // false takes over the reference createView returns instead of adding one.
    IPtr<IPlugView> view(plugIn.controller->createView(Vst::ViewType::kEditor), false);
    ASSERT_TRUE(view);
    // The view can be embedded in an X11 window.
    EXPECT_EQ(kResultTrue, view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID));
    ViewRect size;
    ASSERT_EQ(kResultOk, view->getSize(&size));
    EXPECT_EQ(430, size.getWidth());
    EXPECT_EQ(400, size.getHeight());
    // The host gets no resizing from the view.
    EXPECT_EQ(kResultFalse, view->canResize());
}

TEST_F(HostedVst3, EditorOpensAndClosesRepeatedlyWhileAudioRuns)
{
    // Cleared by the main thread to end the audio loop.
    std::atomic<bool> running{true};
    // Counted by the audio thread, read by the main thread to see that audio keeps going.
    std::atomic<int> blocks{0};
    // processBlock runs on this thread for the whole test while the main thread creates and
    // destroys editors.
    std::thread audioThread(
        [&]
        {
            // One block of the test signal, reused each time.
            auto signal = makeTestSignal(maxBlockSize);
            juce::AudioBuffer<float> block(2, maxBlockSize);
            juce::MidiBuffer midi;
            while (running)
            {
                // The block is processed in place, so it is refilled from the signal before every
                // call.
                block.makeCopyOf(signal, true);
                instance->processBlock(block, midi);
                ++blocks;
            }
        });

    // Five open-close rounds against the same running instance.
    for (int round = 0; round < 5; ++round)
    {
        // The editor is owned here and destroyed at the end of each round.
        std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
        ASSERT_NE(nullptr, editor);
        editor->addToDesktop(0);
        editor->setVisible(true);
        // Audio goes on while the editor is open: ten more blocks before it closes (on a busy
        // machine this only takes longer; a minute without them is an audio thread that stalled).
        const int before = blocks;
        // 150 ms of messages lets the editor come up before counting begins.
        qimtest::pumpMessages(150);
        // Waits in 10 ms steps for ten more blocks, for at most 60000 ms.
        for (int waited = 0; blocks < before + 10 && waited < 60000; waited += 10)
            qimtest::pumpMessages(10);
        EXPECT_GE(blocks, before + 10) << "round " << round << ": the audio stalled";
        EXPECT_EQ(430, editor->getWidth()) << "round " << round;
        EXPECT_EQ(400, editor->getHeight()) << "round " << round;
        EXPECT_FALSE(editor->isResizable()) << "round " << round;
        // Taken off the desktop before it is destroyed.
        editor->removeFromDesktop();
        editor.reset();
        // Lets messages from the closed editor be handled before the next one opens.
        qimtest::pumpMessages(30);
    }

    // Stops the audio loop after its current block.
    running = false;
    // Joined before TearDown calls releaseResources, so processBlock cannot run on a released
    // instance.
    audioThread.join();
}

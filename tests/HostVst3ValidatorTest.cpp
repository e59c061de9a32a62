// What a VST3 validator exercises, through the bundle's component and controller interfaces:
// processing without samples or buffers, bus arrangements, the activation and processing order,
// state on both halves, and every parameter's values and texts.

#include "RawVst3Host.h"
#include "Vst3ParameterChanges.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace qimtest;

namespace
{
// The plain value of `id` (Params::pitch, Params::mix or Params::bypass) in a component state.
double savedValue(const std::vector<char>& state, const char* id)
{
    const auto parts = splitState(state);
    if (!parts)
        return std::nan("");
    const auto tree = juce::ValueTree::readFromData(parts->blob.getData(), parts->blob.getSize());
    return (double)tree.getChildWithProperty("id", id).getProperty("value", std::nan(""));
}

Vst::AudioBusBuffers stereoBus(float** channels)
{
    Vst::AudioBusBuffers bus;
    bus.numChannels = 2;
    bus.channelBuffers32 = channels;
    return bus;
}

class Vst3Validation : public RawVst3Factory
{
protected:
    void SetUp() override
    {
        RawVst3Factory::SetUp();
        plugIn = std::make_unique<ConnectedPlugIn>(module);
        ASSERT_TRUE(plugIn->isReady());
        processor = FUnknownPtr<Vst::IAudioProcessor>(plugIn->component);
        ASSERT_TRUE(processor);
    }

    void TearDown() override
    {
        processor = nullptr;
        plugIn.reset();
    }

    tresult setup(double rate, int32 maxBlock)
    {
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, maxBlock, rate};
        return processor->setupProcessing(setup);
    }

    // setupProcessing, setActive(true), setProcessing(true): the order hosts start audio in.
    void start(double rate = 48000.0, int32 maxBlock = 512)
    {
        ASSERT_EQ(kResultOk, setup(rate, maxBlock));
        ASSERT_EQ(kResultOk, plugIn->component->setActive(true));
        processor->setProcessing(true);
    }

    void stop()
    {
        processor->setProcessing(false);
        EXPECT_EQ(kResultOk, plugIn->component->setActive(false));
    }

    // One stereo block in place: returns what process() says.
    tresult processStereo(std::vector<float>& left, std::vector<float>& right,
                          Vst::IParameterChanges* changes = nullptr)
    {
        float* channels[] = {left.data(), right.data()};
        auto in = stereoBus(channels), out = stereoBus(channels);
        Vst::ProcessData data{};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = (int32)left.size();
        data.numInputs = data.numOutputs = 1;
        data.inputs = &in;
        data.outputs = &out;
        data.inputParameterChanges = changes;
        return processor->process(data);
    }

    std::unique_ptr<ConnectedPlugIn> plugIn;
    IPtr<Vst::IAudioProcessor> processor;
};

// Parameter flushes: hosts call process() with no samples to deliver parameter changes, with the
// buses described but no buffers, or with nothing at all.
TEST_F(Vst3Validation, ProcessingWithoutSamplesOrBuffersAppliesParameterChanges)
{
    auto emptyIn = stereoBus(nullptr), emptyOut = stereoBus(nullptr);

    const struct
    {
        const char* name;
        int32 numBuses;
        Vst::AudioBusBuffers* in;
        Vst::AudioBusBuffers* out;
        double pitch; // normalised, sent with the flush; negative: no changes at all
    } flushes[] = {
        {"no buses, no buffers", 0, nullptr, nullptr, 0.75},
        {"buses without channel buffers", 1, &emptyIn, &emptyOut, 0.25},
        {"nothing at all", 0, nullptr, nullptr, -1.0},
    };

    start();
    double expectedPitch = 0.0;
    for (const auto& flush : flushes)
    {
        SCOPED_TRACE(flush.name);
        std::vector<ParamQueue> queues;
        if (flush.pitch >= 0.0)
        {
            queues.emplace_back(pitchId, flush.pitch);
            expectedPitch = flush.pitch * 48.0 - 24.0;
        }
        ParamChanges changes(std::move(queues));

        Vst::ProcessData data{};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numInputs = data.numOutputs = flush.numBuses;
        data.inputs = flush.in;
        data.outputs = flush.out;
        data.inputParameterChanges = &changes;
        EXPECT_EQ(kResultOk, processor->process(data));
        EXPECT_NEAR(expectedPitch, savedValue(stateOf(*plugIn->component), Params::pitch), 1.0e-4);
    }

    // Audio still flows afterwards.
    std::vector<float> left(256, 0.25f), right(256, -0.25f);
    EXPECT_EQ(kResultOk, processStereo(left, right));
    stop();
}

// Mono/mono and stereo/stereo are accepted, anything else refused. After a refusal JUCE's client
// adapts the buses to the nearest arrangement the processor supports, as the VST3 rules ask, so
// the arrangement may change, but it is always one of the two the processor allows.
TEST_F(Vst3Validation, BusArrangementsFollowTheProcessorsRule)
{
    using namespace Vst::SpeakerArr;
    const struct
    {
        const char* name;
        std::vector<Vst::SpeakerArrangement> inputs, outputs;
        bool accepted;
    } requests[] = {
        {"mono to mono", {kMono}, {kMono}, true},
        {"mono to stereo", {kMono}, {kStereo}, false},
        {"stereo to stereo", {kStereo}, {kStereo}, true},
        {"stereo to mono", {kStereo}, {kMono}, false},
        {"5.1 to 5.1", {k51}, {k51}, false},
        {"stereo to stereo again", {kStereo}, {kStereo}, true},
        {"empty to empty", {kEmpty}, {kEmpty}, false},
        {"two input buses", {kStereo, kStereo}, {kStereo}, false},
        {"two output buses", {kMono}, {kMono, kMono}, false},
    };

    for (const auto& request : requests)
    {
        SCOPED_TRACE(request.name);
        auto inputs = request.inputs;
        auto outputs = request.outputs;
        const auto result = processor->setBusArrangements(inputs.data(), (int32)inputs.size(),
                                                          outputs.data(), (int32)outputs.size());
        EXPECT_EQ(request.accepted ? kResultTrue : kResultFalse, result);

        Vst::SpeakerArrangement in = 0, out = 0;
        ASSERT_EQ(kResultOk, processor->getBusArrangement(Vst::kInput, 0, in));
        ASSERT_EQ(kResultOk, processor->getBusArrangement(Vst::kOutput, 0, out));
        EXPECT_EQ(in, out);
        EXPECT_TRUE(in == kMono || in == kStereo) << in;
        if (request.accepted)
        {
            EXPECT_EQ(request.inputs[0], in);
        }
    }

    // Audio runs in whatever arrangement is left.
    start();
    std::vector<float> left(128, 0.5f), right(128, 0.5f);
    EXPECT_EQ(kResultOk, processStereo(left, right));
    stop();
}

// Hosts start and stop audio many times, at other rates and block sizes, switch buses while
// inactive, and some call process() before they have started anything.
TEST_F(Vst3Validation, ActivationAndProcessingFollowTheHostsOrder)
{
    // process() before setupProcessing and setActive must not crash; what it returns is the
    // wrapper's business.
    {
        std::vector<float> left(64, 0.5f), right(64, 0.5f);
        processStereo(left, right);
    }

    EXPECT_EQ(kResultOk, plugIn->component->setActive(false)); // never activated

    const struct
    {
        double rate;
        int32 maxBlock;
    } runs[] = {{44100.0, 64}, {96000.0, 4096}, {48000.0, 1}, {22050.0, 512}};

    for (const auto& run : runs)
    {
        SCOPED_TRACE(std::to_string(run.rate) + " Hz, " + std::to_string(run.maxBlock));
        // Buses are switched while inactive only.
        EXPECT_EQ(kResultTrue, plugIn->component->activateBus(Vst::kAudio, Vst::kInput, 0, false));
        EXPECT_EQ(kResultTrue, plugIn->component->activateBus(Vst::kAudio, Vst::kInput, 0, true));
        EXPECT_NE(kResultTrue, plugIn->component->activateBus(Vst::kAudio, Vst::kInput, 1, true));
        EXPECT_NE(kResultTrue, plugIn->component->activateBus(Vst::kEvent, Vst::kInput, 0, true));

        start(run.rate, run.maxBlock);
        for (int32 size : {run.maxBlock, 1, run.maxBlock / 2})
        {
            std::vector<float> left((size_t)size), right((size_t)size);
            for (int32 n = 0; n < size; ++n)
            {
                left[(size_t)n] = std::sin(0.05f * (float)n);
                right[(size_t)n] = -left[(size_t)n];
            }
            EXPECT_EQ(kResultOk, processStereo(left, right));
            for (int32 n = 0; n < size; ++n)
                ASSERT_TRUE(std::isfinite(left[(size_t)n]) && std::isfinite(right[(size_t)n]));
        }
        stop();
    }
}

// State set on the component reaches the controller when the host hands it over with
// setComponentState; both halves then agree on every parameter.
TEST_F(Vst3Validation, StateSetOnComponentAndControllerAgrees)
{
    auto& controller = *plugIn->controller;
    const auto octaveDown = withPrivateTrailer(processorState(2), true);

    restore(*plugIn->component, octaveDown, true);
    // JUCE's controller takes the values from the processor it shares with the component, not
    // from the stream, and answers with the SDK base class's kNotImplemented.
    VectorStream componentState(stateOf(*plugIn->component));
    controller.setComponentState(&componentState);

    EXPECT_NEAR((-12.0 + 24.0) / 48.0, controller.getParamNormalized(pitchId), 1.0e-6);
    EXPECT_NEAR(1.0, controller.getParamNormalized(mixId), 1.0e-6);
    EXPECT_EQ(1.0, controller.getParamNormalized(hostBypassId));
    EXPECT_EQ(0.0, controller.getParamNormalized(pluginBypassId));

    // The controller keeps no state of its own (both calls answer kNotImplemented); whatever a
    // host hands it, even the component's blob or garbage, changes nothing.
    VectorStream controllerState;
    controller.getState(&controllerState);
    for (auto bytes : {controllerState.data(), octaveDown, std::vector<char>(64, '\x7f')})
    {
        VectorStream stream(bytes);
        controller.setState(&stream);
        VectorStream asComponentState(bytes);
        controller.setComponentState(&asComponentState);
        EXPECT_NEAR((-12.0 + 24.0) / 48.0, controller.getParamNormalized(pitchId), 1.0e-6);
        EXPECT_EQ(1.0, controller.getParamNormalized(hostBypassId));
    }
    EXPECT_EQ(octaveDown, stateOf(*plugIn->component));
}

// Every parameter set to 0, 1 and values between: the controller keeps the value it is given,
// shows the plug-in's text for it, and parses that text back. A value between a stepped
// parameter's steps (pitch at 0.6013, 4.862 semitones) shows as the nearest step (4.9), and the
// text parses back to that step.
TEST_F(Vst3Validation, EveryParameterTakesItsRangeAndReadsItsTextsBack)
{
    auto& controller = *plugIn->controller;
    const struct
    {
        Vst::ParamID id;
        double value;
        const char* text;
    } rows[] = {
        {pitchId, 0.0, "-24.0"},        {pitchId, 0.25, "-12.0"},
        {pitchId, 0.5, "0.0"},          {pitchId, 0.6, "4.8"},
        {pitchId, 0.6013, "4.9"},       {pitchId, 0.4986, "-0.1"},
        {pitchId, 1.0, "24.0"},         {mixId, 0.0, "0%"},
        {mixId, 0.333, "33%"},          {mixId, 0.999, "99%"},
        {mixId, 1.0, "100%"},           {pluginBypassId, 0.0, "Off"},
        {pluginBypassId, 1.0, "On"},    {hostBypassId, 0.0, "Off"},
        {hostBypassId, 1.0, "On"},      {programId, 0.0, "Unison"},
        {programId, 0.25, "Octave Up"}, {programId, 0.5, "Octave Down"},
        {programId, 0.75, "Fifth"},     {programId, 1.0, "Detune"},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.id) + " at " + std::to_string(row.value));
        ASSERT_EQ(kResultOk, controller.setParamNormalized(row.id, row.value));
        const auto held = controller.getParamNormalized(row.id);
        EXPECT_TRUE(held >= 0.0 && held <= 1.0);
        EXPECT_NEAR(row.value, held, 1.0e-3);

        Vst::String128 shown{};
        ASSERT_EQ(kResultOk, controller.getParamStringByValue(row.id, row.value, shown));
        EXPECT_EQ(juce::String(row.text), toJuce(shown));

        Vst::ParamValue parsed = -1.0;
        ASSERT_EQ(kResultOk, controller.getParamValueByString(row.id, shown, parsed));
        if (row.id == pitchId) // the text's own step, whatever the value between steps was
        {
            EXPECT_NEAR(parsed, (juce::String(row.text).getDoubleValue() + 24.0) / 48.0, 1.0e-6);
        }
        Vst::String128 reshown{};
        ASSERT_EQ(kResultOk, controller.getParamStringByValue(row.id, parsed, reshown));
        EXPECT_EQ(juce::String(row.text), toJuce(reshown));

        const auto plainValue = controller.normalizedParamToPlain(row.id, held);
        EXPECT_NEAR(held, controller.plainParamToNormalized(row.id, plainValue), 1.0e-6);
    }
}
} // namespace

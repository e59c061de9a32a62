// The built LV2 plug-in driven as an LV2 host drives it, through the C interface only.
// - Whatever way the host announces its block lengths (an Int of 4 or 8 bytes, a Long, nothing at
//   all, nonsense), and whether or not it offers the bounded-block-length feature, the plug-in is
//   created and processes every block length that arrives, longer ones included, without
//   allocating on the audio thread. At its defaults its output is the input delayed by the
//   centre delay, bit for bit, which shows that no sample is lost or repeated where a block is
//   split.
// - Pitch, mix and bypass are control ports: driven through them, block by block, the plug-in
//   plays exactly what the processor plays with the same values, and a port that did not change
//   never overrides a value set by a restored state or program (what the host saves and shows).
// - Its UI writes changes that did not come from the ports back to the host's ports, and its
//   preset selector follows the presets and states the host restores.

#include "AudioThreadWatch.h"
#include "ParameterIds.h"
#include "PresetSelectorPictures.h"
#include "ShifterScratch.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include "X11Windows.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace qimtest;

namespace
{
const std::string pluginLibrary = std::string(QIM_LV2_BUNDLE_PATH) + "/libQIM PITCH.so";
constexpr char lv2Uri[] = "http://qim-audio.example/plugins/qim-pitch";

// The plug-in's ports, in the order its description lists them.
enum Port : uint32_t
{
    audioIn0 = 0,
    audioIn1 = 1,
    audioOut0 = 2,
    audioOut1 = 3,
    pitchPort = 4,
    mixPort = 5,
    bypassPort = 6,
    latency = 7
};

constexpr int channels = 2, streamLength = 150000;

std::map<std::string, LV2_URID>& uris()
{
    static std::map<std::string, LV2_URID> map;
    return map;
}

LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri)
{
    auto& map = uris();
    const auto found = map.find(uri);
    if (found != map.end())
        return found->second;
    const auto id = (LV2_URID)map.size() + 1;
    map.emplace(uri, id);
    return id;
}

LV2_URID urid(const char* uri)
{
    return mapUri(nullptr, uri);
}

float inputSample(int ch, int i)
{
    uint32_t x = (uint32_t)i * 2654435761u ^ (uint32_t)(ch * 40503 + 977);
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return (float)(x & 0xffffff) / 16777216.0f - 0.4999f;
}

// How the host passes its maximum block length, if at all.
enum class Width
{
    none,
    int4,
    int8,
    long8,
    int2
};

struct Case
{
    const char* name;
    bool boundedFeature; // bufsz:boundedBlockLength offered
    bool optionsFeature; // opts:options offered
    Width width;
    int64_t maxBlockLength;
    std::vector<uint32_t> blocks; // run() lengths, repeated until the stream is done
};

struct Outcome
{
    bool created = false;
    std::vector<float> produced[channels];
    Counts calls;
};

Outcome run(const LV2_Descriptor& plugin, const Case& c)
{
    Outcome outcome;
    LV2_URID_Map map{nullptr, mapUri};
    const LV2_Feature mapFeature{LV2_URID__map, &map};
    const LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};

    int32_t value4 = (int32_t)c.maxBlockLength, minLength = 1, sequenceSize = 8192;
    int64_t value8 = c.maxBlockLength;
    int16_t value2 = (int16_t)c.maxBlockLength;
    std::vector<LV2_Options_Option> options{
        {LV2_OPTIONS_INSTANCE, 0, urid(LV2_BUF_SIZE__minBlockLength), 4, urid(LV2_ATOM__Int),
         &minLength},
        {LV2_OPTIONS_INSTANCE, 0, urid(LV2_BUF_SIZE__sequenceSize), 4, urid(LV2_ATOM__Int),
         &sequenceSize}};
    const auto maximum = [&](uint32_t size, const char* type, const void* value)
    {
        options.push_back(
            {LV2_OPTIONS_INSTANCE, 0, urid(LV2_BUF_SIZE__maxBlockLength), size, urid(type), value});
    };
    switch (c.width)
    {
    case Width::none:
        break;
    case Width::int4:
        maximum(4, LV2_ATOM__Int, &value4);
        break;
    case Width::int8:
        maximum(8, LV2_ATOM__Int, &value8);
        break;
    case Width::long8:
        maximum(8, LV2_ATOM__Long, &value8);
        break;
    case Width::int2:
        maximum(2, LV2_ATOM__Int, &value2);
        break;
    }
    options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
    const LV2_Feature optionsFeature{LV2_OPTIONS__options, options.data()};

    std::vector<const LV2_Feature*> features{&mapFeature};
    if (c.boundedFeature)
        features.push_back(&boundedFeature);
    if (c.optionsFeature)
        features.push_back(&optionsFeature);
    features.push_back(nullptr);

    LV2_Handle instance = plugin.instantiate(&plugin, 48000.0, "/nonexistent/", features.data());
    if (instance == nullptr)
        return outcome;
    outcome.created = true;

    const auto longest = *std::max_element(c.blocks.begin(), c.blocks.end());
    std::vector<float> in[channels], out[channels];
    for (int ch = 0; ch < channels; ++ch)
    {
        in[ch].resize(longest);
        out[ch].resize(longest);
        outcome.produced[ch].resize(streamLength);
    }
    // The parameter ports at their defaults, as a host that knows nothing else sets them.
    float pitchValue = 0.0f, mixValue = 100.0f, bypassValue = 0.0f;
    float latencyValue = -1.0f;
    plugin.connect_port(instance, audioIn0, in[0].data());
    plugin.connect_port(instance, audioIn1, in[1].data());
    plugin.connect_port(instance, audioOut0, out[0].data());
    plugin.connect_port(instance, audioOut1, out[1].data());
    plugin.connect_port(instance, pitchPort, &pitchValue);
    plugin.connect_port(instance, mixPort, &mixValue);
    plugin.connect_port(instance, bypassPort, &bypassValue);
    plugin.connect_port(instance, latency, &latencyValue);
    plugin.activate(instance);

    outcome.calls = countOnAudioThread(
        [&]
        {
            int position = 0;
            for (size_t k = 0; position < streamLength; ++k)
            {
                const auto n = (uint32_t)std::min<int64_t>(c.blocks[k % c.blocks.size()],
                                                           streamLength - position);
                for (int ch = 0; ch < channels; ++ch)
                    for (uint32_t i = 0; i < n; ++i)
                        in[ch][i] = inputSample(ch, position + (int)i);

                plugin.run(instance, n);

                for (int ch = 0; ch < channels; ++ch)
                    std::copy_n(out[ch].begin(), n, outcome.produced[ch].begin() + position);
                position += (int)n;
            }
        });

    plugin.deactivate(instance);
    plugin.cleanup(instance);
    return outcome;
}
} // namespace

TEST(Lv2Host, EveryWayOfAnnouncingBlockLengthsWorksWithoutAllocating)
{
    void* library = dlopen(pluginLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto entry =
        reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(library, "lv2_descriptor"));
    ASSERT_NE(entry, nullptr);
    const LV2_Descriptor* plugin = entry(0);
    ASSERT_NE(plugin, nullptr);

    // Irregular lengths: growing ones within the prepared length, zero, single samples, and
    // lengths beyond the prepared maximum.
    const std::vector<uint32_t> growing{100, 4096, 7, 0, 4096, 1, 3000};
    const Case cases[] = {
        {"Int of 4 bytes, as the extension types it", true, true, Width::int4, 4096, growing},
        {"Int of 8 bytes, as Audacity 3.2 passes it",
         true,
         true,
         Width::int8,
         1048576,
         {8192, 8192, 7040, 8192}},
        {"Long of 8 bytes", true, true, Width::long8, 4096, growing},
        {"unbounded, blocks longer than the maximum",
         false,
         true,
         Width::int8,
         512,
         {2000, 512, 1, 1537, 0}},
        {"no maximum given", false, true, Width::none, 0, {20000, 8192, 8193, 5}},
        {"no options at all", false, false, Width::none, 0, {20000, 100, 16385}},
        {"a 2-byte Int (malformed)", false, true, Width::int2, 4096, {9000, 8192}},
        {"maximum 0", false, true, Width::int4, 0, {9000, 1}},
        {"maximum -5", false, true, Width::int8, -5, {9000, 1}},
        {"maximum beyond any sensible length (2^33)",
         false,
         true,
         Width::long8,
         int64_t(1) << 33,
         {70000, 65536, 65537}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto outcome = run(*plugin, c);
        ASSERT_TRUE(outcome.created);
        EXPECT_EQ(outcome.calls.of[allocation], 0) << "first: " << outcome.calls.firstCall;
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < streamLength; ++i)
            {
                const float expected =
                    i < shifter::centreDelay ? 0.0f : inputSample(ch, i - shifter::centreDelay);
                ASSERT_EQ(std::memcmp(&expected, &outcome.produced[ch][(size_t)i], sizeof(float)),
                          0)
                    << "channel " << ch << " sample " << i;
            }
    }
    dlclose(library);
}

namespace
{
// The library, loaded once for the tests below.
struct Library
{
    Library() : handle(dlopen(pluginLibrary.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (handle == nullptr)
            return;
        if (auto entry = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(
                dlsym(handle, "lv2_descriptor")))
            plugin = entry(0);
        if (auto entry = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(
                dlsym(handle, "lv2ui_descriptor")))
            ui = entry(0);
        if (plugin != nullptr)
            state = static_cast<const LV2_State_Interface*>(
                plugin->extension_data(LV2_STATE__interface));
    }
    ~Library()
    {
        if (handle != nullptr)
            dlclose(handle);
    }

    void* handle;
    const LV2_Descriptor* plugin = nullptr;
    const LV2UI_Descriptor* ui = nullptr;
    const LV2_State_Interface* state = nullptr;
};

const std::string stateKey = std::string(lv2Uri) + ":StateString";
const std::string programKey = std::string(lv2Uri) + ":Program";
const std::string portsMarkKey = std::string(lv2Uri) + ":ParameterPorts";

// One instance of the plug-in with its ports connected to members, as a host holds them.
class Instance
{
public:
    static constexpr int maxBlock = 4096;    // announced; longer blocks come too
    static constexpr int portLength = 16384; // the longest block a test runs

    explicit Instance(const Library& library) : lib(library)
    {
        const LV2_Feature* features[] = {&mapFeature, &optionsFeature, &boundedFeature, nullptr};
        handle = lib.plugin->instantiate(lib.plugin, 48000.0, "/nonexistent/", features);
        if (handle == nullptr)
            return;
        for (int ch = 0; ch < channels; ++ch)
        {
            in[ch].assign(portLength, 0.0f);
            out[ch].assign(portLength, 0.0f);
            lib.plugin->connect_port(handle, audioIn0 + (uint32_t)ch, in[ch].data());
            lib.plugin->connect_port(handle, audioOut0 + (uint32_t)ch, out[ch].data());
        }
        for (uint32_t port = pitchPort; port <= latency; ++port)
            lib.plugin->connect_port(handle, port, &control[port]);
        lib.plugin->activate(handle);
    }

    ~Instance()
    {
        if (handle == nullptr)
            return;
        lib.plugin->deactivate(handle);
        lib.plugin->cleanup(handle);
    }

    bool created() const { return handle != nullptr; }
    LV2_Handle lv2Handle() const { return handle; }

    // The parameter ports hold what a host that knows nothing else sets: the defaults.
    float control[latency + 1] = {0, 0, 0, 0, 0.0f, 100.0f, 0.0f, 0.0f};

    // Runs `n` frames of `signal` from `position` on, appending the output to `produced`.
    void run(const juce::AudioBuffer<float>& signal, int position, int n,
             juce::AudioBuffer<float>& produced)
    {
        for (int ch = 0; ch < channels; ++ch)
            std::copy_n(signal.getReadPointer(ch, position), n, in[ch].begin());
        lib.plugin->run(handle, (uint32_t)n);
        for (int ch = 0; ch < channels; ++ch)
            produced.copyFrom(ch, position, out[ch].data(), n);
    }

    // The saved state, as the host stores it, read back as the parameters' values.
    std::map<juce::String, double> savedValues()
    {
        stored.clear();
        lib.state->save(handle, storeProperty, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                        nullptr);
        juce::MemoryBlock blob;
        blob.fromBase64Encoding(stored[stateKey].c_str());
        std::map<juce::String, double> values;
        const auto tree = juce::ValueTree::readFromData(blob.getData(), blob.getSize());
        for (const auto& child : tree)
            values[child["id"].toString()] = (double)child["value"];
        return values;
    }

    // Restores a state saved by savedValues(), or a factory program's, as a host restores them.
    // Without `savedWithPorts`, as a state saved by a build whose parameters were no ports.
    void restoreSavedState(const std::string& base64, bool savedWithPorts = true)
    {
        restoring = {stateKey, base64, false, 0, savedWithPorts};
        lib.state->restore(handle, retrieveProperty, this, 0, nullptr);
    }
    void restoreProgram(int32_t program)
    {
        restoring = {programKey, {}, true, program, false};
        lib.state->restore(handle, retrieveProperty, this, 0, nullptr);
    }
    std::string lastSavedState() { return stored[stateKey].c_str(); }

    // The mark a saved state carries when its host saves the parameters' ports beside it.
    int32_t savedPortsMark()
    {
        const auto& bytes = stored[portsMarkKey];
        int32_t mark = -1;
        if (bytes.size() == sizeof(mark))
            std::memcpy(&mark, bytes.data(), sizeof(mark));
        return mark;
    }

private:
    static LV2_State_Status storeProperty(LV2_State_Handle self, uint32_t key, const void* value,
                                          size_t size, uint32_t, uint32_t)
    {
        static_cast<Instance*>(self)->stored[keyName(key)] =
            std::string(static_cast<const char*>(value), size);
        return LV2_STATE_SUCCESS;
    }

    static const void* retrieveProperty(LV2_State_Handle self, uint32_t key, size_t* size,
                                        uint32_t* type, uint32_t* flags)
    {
        auto& r = static_cast<Instance*>(self)->restoring;
        if (r.withPortsMark && keyName(key) == portsMarkKey)
        {
            *size = sizeof(int32_t);
            *type = urid(LV2_ATOM__Int);
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return &one;
        }
        if (keyName(key) != r.key)
            return nullptr;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        if (r.isProgram)
        {
            *size = sizeof(int32_t);
            *type = urid(LV2_ATOM__Int);
            return &r.program;
        }
        *size = r.text.size() + 1;
        *type = urid(LV2_ATOM__String);
        return r.text.c_str();
    }

    static std::string keyName(uint32_t key)
    {
        for (const auto& [name, id] : uris())
            if (id == key)
                return name;
        return {};
    }

    struct Restoring
    {
        std::string key, text;
        bool isProgram;
        int32_t program;
        bool withPortsMark;
    };
    static constexpr int32_t one = 1;

    const Library& lib;
    LV2_URID_Map map{nullptr, mapUri};
    LV2_Feature mapFeature{LV2_URID__map, &map};
    int32_t maximum = maxBlock;
    LV2_Options_Option options[2] = {{LV2_OPTIONS_INSTANCE, 0, urid(LV2_BUF_SIZE__maxBlockLength),
                                      4, urid(LV2_ATOM__Int), &maximum},
                                     {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
    LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    LV2_Handle handle = nullptr;
    std::vector<float> in[channels], out[channels];
    std::map<std::string, std::string> stored;
    Restoring restoring;
};

juce::AudioBuffer<float> stereoInput(int length)
{
    juce::AudioBuffer<float> signal(channels, length);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            signal.setSample(ch, i, inputSample(ch, i));
    return signal;
}

bool sameBits(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
              int& firstDifference)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        for (int ch = 0; ch < channels; ++ch)
            if (std::memcmp(a.getReadPointer(ch, i), b.getReadPointer(ch, i), sizeof(float)) != 0)
            {
                firstDifference = i;
                return false;
            }
    return true;
}

// What the parameters are set to for one block, in their own units.
struct Settings
{
    float pitch, mix, bypass;
};
} // namespace

// Block by block, with the ports changing between blocks and blocks of any length (zero, one
// sample, beyond the prepared maximum), the plug-in plays what the processor plays when its
// parameters are set to the same values before each block, bit for bit, and never allocates.
TEST(Lv2Ports, PitchMixAndBypassPlayAsTheProcessorDoesWithoutAllocating)
{
    Library library;
    ASSERT_NE(library.plugin, nullptr) << dlerror();
    Instance lv2(library);
    ASSERT_TRUE(lv2.created());

    struct Block
    {
        int length;
        Settings settings;
    };
    const Block blocks[] = {
        {512, {0.0f, 100.0f, 0.0f}},   {100, {7.0f, 100.0f, 0.0f}},   {4096, {7.0f, 50.0f, 0.0f}},
        {0, {-12.0f, 50.0f, 0.0f}},    {1, {-12.0f, 50.0f, 0.0f}},    {3000, {3.3f, 80.0f, 0.0f}},
        {777, {3.3f, 80.0f, 1.0f}},    {9000, {12.0f, 100.0f, 0.0f}}, {333, {0.2f, 0.0f, 0.0f}},
        {2048, {24.0f, 100.0f, 0.0f}}, {5, {-24.0f, 33.3f, 0.0f}},    {4096, {0.0f, 100.0f, 0.0f}},
    };
    int total = 0;
    for (const auto& b : blocks)
        total += b.length;
    const auto input = stereoInput(total);

    juce::AudioBuffer<float> fromLv2(channels, total);
    const auto calls = countOnAudioThread(
        [&]
        {
            int position = 0;
            for (const auto& b : blocks)
            {
                lv2.control[pitchPort] = b.settings.pitch;
                lv2.control[mixPort] = b.settings.mix;
                lv2.control[bypassPort] = b.settings.bypass;
                lv2.run(input, position, b.length, fromLv2);
                position += b.length;
            }
        });
    EXPECT_EQ(calls.of[allocation], 0) << "first: " << calls.firstCall;

    PitchProcessor reference;
    reference.prepareToPlay(48000.0, Instance::maxBlock);
    auto fromProcessor = input;
    std::vector<int> lengths;
    for (const auto& b : blocks)
        lengths.push_back(b.length);
    // Blocks of no length leave the list: the processor's block loop does not run them.
    lengths.erase(std::remove(lengths.begin(), lengths.end(), 0), lengths.end());
    std::vector<Settings> settings;
    for (const auto& b : blocks)
        if (b.length > 0)
            settings.push_back(b.settings);
    qimtool::processInBlocks(reference, fromProcessor, lengths,
                             [&](int block)
                             {
                                 const auto& s = settings[(size_t)block];
                                 setPlain(reference, Params::pitch, s.pitch);
                                 setPlain(reference, Params::mix, s.mix);
                                 setPlain(reference, Params::bypass, s.bypass);
                             });

    int firstDifference = -1;
    EXPECT_TRUE(sameBits(fromLv2, fromProcessor, firstDifference))
        << "first difference at sample " << firstDifference;
}

// What the host saves and restores is what plays: the first block applies every port, then a
// restored state or program holds until a port changes, a non-finite port value is ignored, and
// a port change after a restore (the order lilv restores presets in) wins.
TEST(Lv2Ports, ARestoreHoldsUntilAPortChanges)
{
    Library library;
    ASSERT_NE(library.state, nullptr);
    const auto input = stereoInput(Instance::maxBlock * 2);
    juce::AudioBuffer<float> sink(channels, input.getNumSamples());

    // A state saved with pitch -5 and mix 40, set through the ports.
    std::string minusFive;
    {
        Instance other(library);
        other.control[pitchPort] = -5.0f;
        other.control[mixPort] = 40.0f;
        other.run(input, 0, 64, sink);
        const auto saved = other.savedValues();
        EXPECT_EQ(saved.at(Params::pitch), -5.0);
        EXPECT_EQ(saved.at(Params::mix), 40.0);
        minusFive = other.lastSavedState();
    }

    // Before the first block the host's ports win: a host that reopens a project restores its
    // port values and the plug-in's state, which may be older, before it runs (Ardour does).
    Instance lv2(library);
    lv2.restoreProgram(1); // Octave Up: pitch 12
    lv2.control[pitchPort] = 7.0f;
    lv2.run(input, 0, 64, sink);
    EXPECT_EQ(lv2.savedValues().at(Params::pitch), 7.0);
    {
        Instance atDefaults(library);
        atDefaults.restoreProgram(4); // Detune: pitch 0.2, mix 50
        atDefaults.run(input, 0, 64, sink);
        const auto values = atDefaults.savedValues();
        EXPECT_EQ(values.at(Params::pitch), 0.0) << "a port at its default counts too";
        EXPECT_EQ(values.at(Params::mix), 100.0);
    }
    // ... but a state saved before the parameters were ports (the host has no port values for
    // them) keeps its values against ports the host left at their defaults.
    {
        Instance legacy(library);
        legacy.restoreSavedState(minusFive, false);
        legacy.run(input, 0, 64, sink);
        const auto values = legacy.savedValues();
        EXPECT_EQ(values.at(Params::pitch), -5.0);
        EXPECT_EQ(values.at(Params::mix), 40.0);
        EXPECT_EQ(legacy.savedPortsMark(), 1) << "a state saved now says it has ports beside it";
    }

    // The ports still say 7 / 100: unchanged, so the restored values play on.
    lv2.restoreSavedState(minusFive);
    for (int i = 0; i < 3; ++i)
        lv2.run(input, 64 * i, 64, sink);
    auto saved = lv2.savedValues();
    EXPECT_EQ(saved.at(Params::pitch), -5.0);
    EXPECT_EQ(saved.at(Params::mix), 40.0);

    // A port that cannot be a value changes nothing.
    lv2.control[pitchPort] = std::numeric_limits<float>::quiet_NaN();
    lv2.control[mixPort] = std::numeric_limits<float>::infinity();
    lv2.run(input, 0, 64, sink);
    saved = lv2.savedValues();
    EXPECT_EQ(saved.at(Params::pitch), -5.0);
    EXPECT_EQ(saved.at(Params::mix), 40.0);

    // A program restored through the state, then the preset's port values (lilv's order).
    lv2.restoreProgram(1); // Octave Up
    saved = lv2.savedValues();
    EXPECT_EQ(saved.at(Params::pitch), 12.0);
    EXPECT_EQ(saved.at(Params::mix), 100.0);
    lv2.control[pitchPort] = 12.0f;
    lv2.control[mixPort] = 100.0f;
    lv2.run(input, 0, 64, sink);
    saved = lv2.savedValues();
    EXPECT_EQ(saved.at(Params::pitch), 12.0);
    EXPECT_EQ(saved.at(Params::bypass), 0.0);

    // And a port the user moves afterwards wins, on the parameter's own steps.
    lv2.control[pitchPort] = 3.26f;
    lv2.run(input, 0, 64, sink);
    EXPECT_NEAR(lv2.savedValues().at(Params::pitch), 3.3, 1.0e-5);
}

namespace
{
// What a UI writes to the host's ports, and the touches it reports.
struct PortWrites
{
    std::vector<std::pair<uint32_t, float>> values;
    std::vector<std::pair<uint32_t, bool>> touches;

    static void write(LV2UI_Controller self, uint32_t port, uint32_t size, uint32_t protocol,
                      const void* data)
    {
        if (protocol == 0 && size == sizeof(float))
            static_cast<PortWrites*>(self)->values.emplace_back(port,
                                                                *static_cast<const float*>(data));
    }
    static void touch(LV2UI_Feature_Handle self, uint32_t port, bool grabbed)
    {
        static_cast<PortWrites*>(self)->touches.emplace_back(port, grabbed);
    }
};
} // namespace

// The plug-in's own UI (its editor, with instance access) writes every parameter change that
// did not come from the host's ports to those ports, once, and nothing that the host already
// holds: so the host shows, automates and saves what plays.
TEST(Lv2Ui, WritesChangesThatDidNotComeFromThePortsToTheHostsPorts)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        GTEST_SKIP() << "no X display";
    const Window parent =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 600, 500, 0, 0, 0);
    XMapWindow(display, parent);
    XFlush(display);

    Library library;
    ASSERT_NE(library.ui, nullptr);
    Instance lv2(library);
    ASSERT_TRUE(lv2.created());
    const auto input = stereoInput(256);
    juce::AudioBuffer<float> sink(channels, 256);

    PortWrites writes;
    LV2_URID_Map map{nullptr, mapUri};
    LV2UI_Touch touch{&writes, PortWrites::touch};
    const LV2_Feature instanceAccess{LV2_INSTANCE_ACCESS_URI, lv2.lv2Handle()},
        parentFeature{LV2_UI__parent, reinterpret_cast<void*>(parent)},
        mapFeature{LV2_URID__map, &map}, touchFeature{LV2_UI__touch, &touch};
    const LV2_Feature* features[] = {&instanceAccess, &parentFeature, &mapFeature, &touchFeature,
                                     nullptr};
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle ui = library.ui->instantiate(library.ui, lv2Uri, QIM_LV2_BUNDLE_PATH,
                                              PortWrites::write, &writes, &widget, features);
    ASSERT_NE(ui, nullptr);
    const auto* idle =
        static_cast<const LV2UI_Idle_Interface*>(library.ui->extension_data(LV2_UI__idleInterface));
    ASSERT_NE(idle, nullptr);
    const auto idleAndTake = [&]
    {
        for (int i = 0; i < 3; ++i)
            idle->idle(ui);
        auto taken = writes.values;
        writes.values.clear();
        return taken;
    };
    using Writes = std::vector<std::pair<uint32_t, float>>;
    EXPECT_EQ(idleAndTake(), Writes{}) << "nothing has changed yet";

    // A program restored through the state: its pitch reaches the host's port; its mix is what
    // the port already holds (100), and bypass is not the program's.
    lv2.restoreProgram(3); // Fifth
    EXPECT_EQ(idleAndTake(), (Writes{{pitchPort, 7.0f}}));
    EXPECT_EQ(idleAndTake(), Writes{}) << "written once";

    // The host takes the value into its port; the next block changes nothing and says nothing.
    lv2.control[pitchPort] = 7.0f;
    lv2.run(input, 0, 256, sink);
    EXPECT_EQ(idleAndTake(), Writes{});

    // A change the host makes through its port is not written back.
    lv2.control[pitchPort] = -3.0f;
    lv2.run(input, 0, 256, sink);
    EXPECT_EQ(idleAndTake(), Writes{});
    EXPECT_EQ(lv2.savedValues().at(Params::pitch), -3.0);

    // A restored state: both values the host does not hold are written.
    std::string saved;
    {
        Instance other(library);
        other.control[pitchPort] = -5.0f;
        other.control[mixPort] = 40.0f;
        other.run(input, 0, 256, sink);
        other.savedValues();
        saved = other.lastSavedState();
    }
    lv2.restoreSavedState(saved);
    EXPECT_EQ(idleAndTake(), (Writes{{pitchPort, -5.0f}, {mixPort, 40.0f}}));
    EXPECT_TRUE(writes.touches.empty()) << "no gestures: nobody touched the editor";

    // The values change again (a program: pitch 7, mix 100) before the host's ports show what
    // the UI wrote. The host passing back the older values must not set them back.
    lv2.restoreProgram(3);
    lv2.control[pitchPort] = -5.0f;
    lv2.control[mixPort] = 40.0f;
    lv2.run(input, 0, 256, sink);
    const auto values = lv2.savedValues();
    EXPECT_EQ(values.at(Params::pitch), 7.0);
    EXPECT_EQ(values.at(Params::mix), 100.0);
    EXPECT_EQ(idleAndTake(), (Writes{{pitchPort, 7.0f}, {mixPort, 100.0f}}));

    // Once echoed, a port is the host's again: its next change plays.
    lv2.control[pitchPort] = 7.0f;
    lv2.control[mixPort] = 100.0f;
    lv2.run(input, 0, 256, sink);
    lv2.control[pitchPort] = 2.0f;
    lv2.run(input, 0, 256, sink);
    EXPECT_EQ(lv2.savedValues().at(Params::pitch), 2.0);
    EXPECT_EQ(idleAndTake(), Writes{});

    library.ui->cleanup(ui);
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
}

// An open editor's preset selector follows what the host does: a preset it applies (the program
// restored through the state, as lilv restores it) and a state it restores, which names no program
// when its values are no program's.
TEST(Lv2Ui, OpenEditorFollowsThePresetsAndStatesTheHostRestores)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        GTEST_SKIP() << "no X display";
    const Window parent =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 600, 500, 0, 0, 0);
    XMapWindow(display, parent);
    XFlush(display);

    Library library;
    ASSERT_NE(library.ui, nullptr);
    Instance lv2(library);
    ASSERT_TRUE(lv2.created());
    const auto input = stereoInput(256);
    juce::AudioBuffer<float> sink(channels, 256);

    PortWrites writes;
    LV2_URID_Map map{nullptr, mapUri};
    const LV2_Feature instanceAccess{LV2_INSTANCE_ACCESS_URI, lv2.lv2Handle()},
        parentFeature{LV2_UI__parent, reinterpret_cast<void*>(parent)},
        mapFeature{LV2_URID__map, &map};
    const LV2_Feature* features[] = {&instanceAccess, &parentFeature, &mapFeature, nullptr};
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle ui = library.ui->instantiate(library.ui, lv2Uri, QIM_LV2_BUNDLE_PATH,
                                              PortWrites::write, &writes, &widget, features);
    ASSERT_NE(ui, nullptr);
    const auto* idle =
        static_cast<const LV2UI_Idle_Interface*>(library.ui->extension_data(LV2_UI__idleInterface));
    ASSERT_NE(idle, nullptr);

    // The program the selector shows once it shows `expected`, or what it shows after ten
    // seconds of the host's idle calls (the UI's time) without that: a busy machine paints late.
    // The editor lies at the parent's top left.
    const PresetSelectorPictures pictures;
    const auto shownProgram = [&](int expected)
    {
        int program = noProgramNamed, differing = 0;
        for (int round = 0; round < 500; ++round)
        {
            idle->idle(ui);
            juce::Thread::sleep(20);
            XSync(display, False);
            program = pictures.closestProgram(
                captureWindow(display, parent).getClippedImage(presetBoxInEditor), differing);
            if (program == expected)
                break;
        }
        EXPECT_LT(differing, presetBoxInEditor.getWidth() * presetBoxInEditor.getHeight() / 6)
            << "the selector looks like none of the drawings";
        return program;
    };

    EXPECT_EQ(0, shownProgram(0));
    lv2.restoreProgram(3); // Fifth
    EXPECT_EQ(3, shownProgram(3));

    std::string turned;
    {
        Instance other(library);
        other.control[pitchPort] = 12.0f;
        other.control[mixPort] = 90.0f;
        other.run(input, 0, 256, sink);
        other.savedValues();
        turned = other.lastSavedState();
    }
    lv2.restoreSavedState(turned);
    EXPECT_EQ(noProgramNamed, shownProgram(noProgramNamed));

    lv2.restoreProgram(4); // Detune
    EXPECT_EQ(4, shownProgram(4));

    library.ui->cleanup(ui);
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
}

// A host that offers no feature at all (ecasound passes none): the plug-in is created and runs,
// with its ports.
TEST(Lv2Ports, RunsForAHostThatOffersNoFeatures)
{
    Library library;
    ASSERT_NE(library.plugin, nullptr);
    const LV2_Feature* none[] = {nullptr};
    LV2_Handle handle = library.plugin->instantiate(library.plugin, 48000.0, "/nonexistent/", none);
    ASSERT_NE(handle, nullptr);
    std::vector<float> in(512, 0.25f), out(512, -1.0f);
    float pitch = 0.0f, mix = 0.0f, bypass = 0.0f, latencyValue = 0.0f;
    for (uint32_t ch = 0; ch < 2; ++ch)
    {
        library.plugin->connect_port(handle, audioIn0 + ch, in.data());
        library.plugin->connect_port(handle, audioOut0 + ch, out.data());
    }
    library.plugin->connect_port(handle, pitchPort, &pitch);
    library.plugin->connect_port(handle, mixPort, &mix);
    library.plugin->connect_port(handle, bypassPort, &bypass);
    library.plugin->connect_port(handle, latency, &latencyValue);
    library.plugin->activate(handle);
    library.plugin->run(handle, 512);
    EXPECT_EQ(out[0], 0.25f) << "mix 0 passes the input";
    EXPECT_EQ(out[511], 0.25f);
    library.plugin->deactivate(handle);
    library.plugin->cleanup(handle);
}

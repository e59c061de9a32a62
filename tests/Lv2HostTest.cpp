// The built LV2 plug-in driven as an LV2 host drives it, through the C interface only: whatever
// way the host announces its block lengths (an Int of 4 or 8 bytes, a Long, nothing at all,
// nonsense), and whether or not it offers the bounded-block-length feature, the plug-in is
// created and processes every block length that arrives, longer ones included, without
// allocating on the audio thread. At its defaults its output is the input delayed by the centre
// delay, bit for bit, which shows that no sample is lost or repeated where a block is split.

#include "AudioThreadWatch.h"
#include "ShifterScratch.h"

#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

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

// The plug-in's ports, in the order its description lists them.
enum Port : uint32_t
{
    audioIn0 = 0,
    audioIn1 = 1,
    audioOut0 = 2,
    audioOut1 = 3,
    eventsIn = 4,
    eventsOut = 5,
    latency = 6,
    freeWheeling = 7,
    enabled = 8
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
    alignas(8) uint8_t sequenceIn[sizeof(LV2_Atom_Sequence)] = {}, sequenceOut[16384] = {};
    float latencyValue = -1.0f, freeWheelingValue = 1.0f, enabledValue = 1.0f;
    plugin.connect_port(instance, audioIn0, in[0].data());
    plugin.connect_port(instance, audioIn1, in[1].data());
    plugin.connect_port(instance, audioOut0, out[0].data());
    plugin.connect_port(instance, audioOut1, out[1].data());
    plugin.connect_port(instance, eventsIn, sequenceIn);
    plugin.connect_port(instance, eventsOut, sequenceOut);
    plugin.connect_port(instance, latency, &latencyValue);
    plugin.connect_port(instance, freeWheeling, &freeWheelingValue);
    plugin.connect_port(instance, enabled, &enabledValue);
    plugin.activate(instance);
    const auto sequenceType = urid(LV2_ATOM__Sequence), chunkType = urid(LV2_ATOM__Chunk);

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
                // An empty input sequence; room for the output one, as hosts hand it over.
                auto* events = reinterpret_cast<LV2_Atom_Sequence*>(sequenceIn);
                events->atom = {sizeof(LV2_Atom_Sequence_Body), sequenceType};
                auto* room = reinterpret_cast<LV2_Atom*>(sequenceOut);
                *room = {(uint32_t)(sizeof(sequenceOut) - sizeof(LV2_Atom)), chunkType};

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

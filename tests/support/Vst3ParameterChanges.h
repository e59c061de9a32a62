/*
 * Lets a test build the parameter changes a host passes to process(). ParamChanges owns its
 * ParamQueues by value in a vector, and each queue owns its (sample offset, value) points. The
 * plug-in walks them through getParameterCount, getParameterData and getPoint.
 */
#pragma once

// Parameter changes as a VST3 host hands them to process(): IParameterChanges and
// IParamValueQueue over plain vectors.

// JUCE first: its VST3 headers expect it.
#include <juce_audio_processors/juce_audio_processors.h>

#include "Vst3MemoryStream.h"

#include <utility>
#include <vector>

namespace qimtest
{
using namespace Steinberg;

// IParamValueQueue and IParameterChanges over plain vectors, living on the stack like the
// stream: reference counts are kept but never delete.
template <typename Interface> class StackObject : public Interface
{
public:
    tresult PLUGIN_API queryInterface(const TUID wanted, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(wanted, Interface::iid) ||
            FUnknownPrivate::iidEqual(wanted, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // A constant 1 is returned and nothing is ever deleted, so the objects must outlive every
    // process() call that uses them.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

class ParamQueue final : public StackObject<Vst::IParamValueQueue>
{
public:
    // The queue starts with one point at sample offset 0, so ParamQueue(mixId, 0.5) applies 0.5
    // from the first sample of the block.
    ParamQueue(Vst::ParamID idToUse, double value) : id(idToUse), points{{0, value}} {}

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return (int32)points.size(); }
    tresult PLUGIN_API getPoint(int32 index, int32& offset, Vst::ParamValue& value) override
    {
        // An out-of-range index returns kResultFalse and leaves offset and value untouched.
        if (index < 0 || index >= getPointCount())
            return kResultFalse;
        offset = points[(size_t)index].first;
        value = points[(size_t)index].second;
        return kResultTrue;
    }
    tresult PLUGIN_API addPoint(int32 offset, Vst::ParamValue value, int32& index) override
    {
        // Points are appended in call order and never sorted by offset.
        index = getPointCount();
        points.emplace_back(offset, value);
        return kResultTrue;
    }

private:
    Vst::ParamID id;
    std::vector<std::pair<int32, double>> points;
};

class ParamChanges final : public StackObject<Vst::IParameterChanges>
{
public:
    explicit ParamChanges(std::vector<ParamQueue> initial = {}) : queues(std::move(initial)) {}

    int32 PLUGIN_API getParameterCount() override { return (int32)queues.size(); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? &queues[(size_t)index] : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID& id,
                                                       int32& index) override
    {
        index = getParameterCount();
        // A queue added here already holds a point at offset 0 with value 0.0, ahead of any
        // addPoint calls. The returned pointer points into the vector, so adding another queue can
        // reallocate it and invalidate pointers handed out earlier.
        queues.emplace_back(id, 0.0);
        return &queues.back();
    }

private:
    std::vector<ParamQueue> queues;
};
} // namespace qimtest

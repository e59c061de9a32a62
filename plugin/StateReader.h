#pragma once

// Reading saved state that may come from a damaged or hostile project file.
//
// This header is compiled into the patched VST3 client as well: the patch
// plugin/juce-patches/vst3-private-data-bounded-read.patch includes it by this name (and
// StateReader.cpp is linked with it) to read JUCE's state trailer. Renaming it means changing
// the patch too.

#include <juce_audio_processors/juce_audio_processors.h>

namespace StateReader
{
// Reads a tree in JUCE's binary value-tree encoding (what juce::ValueTree::writeToStream
// writes). Well-formed data reads exactly as juce::ValueTree::readFromData reads it. Damaged
// data is handled safely: a node is accepted only when all of it is present and sound, reading
// stops at the first child that is not (the children before it are kept), counts never drive
// allocations or loops beyond the data, and nesting is limited. Data whose root node is not
// readable gives an invalid tree.
juce::ValueTree readTree(const void* data, size_t numBytes);

// Prepares a restored tree so that applying it changes only what it really holds: a parameter
// of `apvts` that has no child gets one carrying its current value, a child whose "value" is not
// a finite number takes the parameter's current value instead, and any other value becomes the
// one the parameter will hold (clamped to its range, on its step), so the tree saves that. An
// "id" that is a NaN is removed, as it names no parameter and JUCE cannot match it safely.
void keepCurrentValuesWhereUnset(juce::ValueTree& state, juce::AudioProcessorValueTreeState& apvts);
} // namespace StateReader

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace qimtool
{
// Runs `buffer` through `processor` in place, one block after another, as a host does: block k
// has blockSizes[k % blockSizes.size()] samples (fewer at the end of the buffer). `beforeBlock`,
// when given, runs before each block with its index; `bypassed` calls processBlockBypassed.
void processInBlocks(juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer,
                     const std::vector<int>& blockSizes,
                     const std::function<void(int block)>& beforeBlock = {}, bool bypassed = false);
} // namespace qimtool

// Writes the fuzzers' seed corpora: states the plug-in itself saves, so that fuzzing starts from
// valid blobs and mutates its way into the readers. Usage: qim-fuzz-seeds CORPUS_DIR

#include "Vst3StateLayout.h"

#include <cstdio>
#include <functional>

namespace
{
// Creates any missing parent folders first, so a path such as processor-state/program-0 can be
// written into an empty corpus directory; a failed write ends the program with status 1 rather
// than leave a partial corpus unnoticed.
void write(const juce::File& file, const void* data, size_t size)
{
    file.getParentDirectory().createDirectory();
    if (!file.replaceWithData(data, size))
    {
        std::fprintf(stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        std::exit(1);
    }
}

// Builds a fresh processor, applies the given change, and returns the state that processor then
// saves, so each seed is a blob the plug-in itself would write.
juce::MemoryBlock stateAfter(const std::function<void(PitchProcessor&)>& change)
{
    PitchProcessor processor;
    change(processor);
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    return state;
}
} // namespace

int main(int argc, char** argv)
{
    // Exactly one argument is accepted; anything else prints the usage line and returns 2.
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    // Held for the whole of main, since every processor below is created while it lives.
    juce::ScopedJuceInitialiser_GUI juce;
    // A relative CORPUS_DIR resolves against the working directory; an absolute one is used as
    // given.
    const juce::File corpus = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);

    std::vector<std::pair<juce::String, juce::MemoryBlock>> blobs;
    // One seed per program index 0 to 4; setCurrentProgram ignores an index outside the factory
    // presets, so such an index yields the default state.
    for (int program = 0; program < 5; ++program)
        blobs.emplace_back(
            "program-" + juce::String(program),
            stateAfter([program](PitchProcessor& p) { p.setCurrentProgram(program); }));
    blobs.emplace_back("bypassed-between-steps",
                       stateAfter(
                           [](PitchProcessor& p)
                           {
                               // Each plain value goes through convertTo0to1 because
                               // setValueNotifyingHost takes a normalised value.
                               for (const auto& [id, value] : {std::pair{Params::pitch, -7.35f},
                                                               {Params::mix, 33.3f},
                                                               {Params::bypass, 1.0f}})
                               {
                                   auto* parameter = p.apvts.getParameter(id);
                                   parameter->setValueNotifyingHost(
                                       parameter->convertTo0to1(value));
                               }
                           }));

    // Each blob lands three times: raw under processor-state/, and wrapped by withPrivateTrailer
    // under vst3-state/ once with host bypass off and once with it on, the latter with the suffix
    // -host-bypass.
    for (const auto& [name, blob] : blobs)
    {
        write(corpus.getChildFile("processor-state/" + name), blob.getData(), blob.getSize());

        // What the VST3 client saves around that blob, with the host bypass off and on.
        for (const bool hostBypass : {false, true})
        {
            const auto state = qimtest::withPrivateTrailer(blob, hostBypass);
            write(corpus.getChildFile("vst3-state/" + name + (hostBypass ? "-host-bypass" : "")),
                  state.data(), state.size());
        }
    }
    return 0;
}

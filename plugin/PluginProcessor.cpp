/*
 * Implements the pitch shifter's audio processor: two delay lines read by a phase that advances
 * each sample, three parameters held in an apvts, factory programs, and saving and restoring
 * state. prepareToPlay sizes the lines and resets the phase; processBlock reads the parameters
 * atomically, derives the phase increment and wet gain, and hands the block to runShifter, which
 * works in chunks on AVX2 kernels when paths.avx2 is set and portable ones otherwise. Program
 * selection and state restore both set namedProgram and broadcast programChanges, which the editor
 * follows, and meter peaks pass to it through relaxed atomics in levels.
 */
#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "Presets.h"
#include "ShifterExp2.h"
#include "ShifterKernels.h"
#include "ShifterKernelsAvx2.h"
#include "StateReader.h"

#include <cmath>

namespace
{
// Two windows plus four samples; the static_assert below ties this to shifter::length so the
// buffers and the kernels agree on the line length.
constexpr int delayBufferLength(int window)
{
    return 2 * window + 4;
}
static_assert(delayBufferLength(shifter::window) == shifter::length);

constexpr float semitonesPerOctave = 12.0f;
// Bypass is a bool parameter held as 0 or 1; anything at or above one half counts as on.
constexpr float bypassThreshold = 0.5f;
constexpr float percentDivisor = 100.0f;

// Largest magnitude of any sample of any channel; 0 for an empty block.
float blockPeak(const juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    float peak = 0.0f;
    if (numSamples <= 0)
        return peak;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        peak = juce::jmax(peak, buffer.getMagnitude(ch, 0, numSamples));
    return peak;
}
} // namespace

//==============================================================================
juce::String mixPercentText(float value, int)
{
    // The cast truncates toward zero, so 33.3 reads "33%" and 99.9 reads "99%"; the length limit
    // argument is ignored.
    return juce::String(static_cast<int>(value)) + "%";
}

juce::AudioProcessorValueTreeState::ParameterLayout Params::createLayout()
{
    using Range = juce::NormalisableRange<float>;

    // Steps of 0.1 semitone across plus or minus 24, defaulting to 0, which gives no shift.
    auto pitchParameter = std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{Params::pitch, 1}, "Pitch", Range(-24.0f, 24.0f, 0.1f), 0.0f);

    auto mixParameter = std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{Params::mix, 1}, "Mix", Range(0.0f, 100.0f, 0.1f), 100.0f,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction(mixPercentText));

    auto bypassParameter = std::make_unique<juce::AudioParameterBool>(
        juce::ParameterID{Params::bypass, 1}, "Bypass", false);

    return {std::move(pitchParameter), std::move(mixParameter), std::move(bypassParameter)};
}

//==============================================================================
PitchProcessor::PitchProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      apvts(*this, nullptr, "PARAMETERS", Params::createLayout())
{
    // The atomic pointers are fetched once here so processBlock can read values without a lookup
    // by id.
    pitchValue = apvts.getRawParameterValue(Params::pitch);
    mixValue = apvts.getRawParameterValue(Params::mix);
    bypassValue = apvts.getRawParameterValue(Params::bypass);
}

PitchProcessor::~PitchProcessor() = default;

const juce::String PitchProcessor::getName() const
{
    return "QIM PITCH";
}

void PitchProcessor::prepareToPlay(double, int)
{
    windowSize = shifter::window;
    // The lines' size doubles as the prepared flag that processBlock checks, and zeroing them
    // makes the first reads silent rather than stale.
    for (auto& buffer : delayBuffers)
        buffer.assign((size_t)delayBufferLength(windowSize), 0.0f);
    writePositions = {0, 0};
    phase = 0.0f;
    phaseIncrement = 0.0f;
    // Matches the mix default of 100 until the first block recomputes it.
    wetMix = 1.0f;
}

void PitchProcessor::releaseResources()
{
}

void PitchProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numInputs = getTotalNumInputChannels();
    // Clamped to the buffer's own channel count so neither the clearing loop nor runShifter
    // indexes past it.
    const int numOutputs = juce::jmin(getTotalNumOutputChannels(), buffer.getNumChannels());

    // Output channels with no matching input are zeroed, since the buffer may hold leftover data
    // there.
    for (int ch = numInputs; ch < numOutputs; ++ch)
        buffer.clear(ch, 0, numSamples);

    // Measured after that clearing, so zeroed channels add nothing; both peaks are only read by
    // the meters, hence relaxed ordering.
    levels.inputPeak.store(blockPeak(buffer), std::memory_order_relaxed);

    // Before the first prepareToPlay there is nothing to delay into: pass the block through.
    const bool prepared = delayBuffers[0].size() == (size_t)delayBufferLength(windowSize);
    // A bypassed or unprepared block is left untouched, so its output peak is its input peak.
    if (!prepared || bypassValue->load(std::memory_order_relaxed) >= bypassThreshold)
    {
        levels.outputPeak.store(levels.inputPeak.load(std::memory_order_relaxed),
                                std::memory_order_relaxed);
        return;
    }

    const float pitch = pitchValue->load(std::memory_order_relaxed);
    const float mix = mixValue->load(std::memory_order_relaxed);

    // A non-finite value can only come from a misbehaving host; keep the last good settings
    // rather than letting it reach the read positions.
    if (std::isfinite(pitch) && std::isfinite(mix))
    {
        // Worked values: pitch 12 gives ratio 2 and increment -1/window; pitch -12 gives ratio 0.5
        // and increment 0.5/window; pitch 0 gives increment 0, the still phase runShifter tests
        // for.
        const float ratio = shifter::exp2Float(pitch / semitonesPerOctave);
        phaseIncrement = (1.0f - ratio) / (float)windowSize;
        // Mix 33.3 gives wetMix 0.333, so runShifter's dry gain is 0.667 and the two always sum to
        // 1.
        wetMix = mix / percentDivisor;
    }

    // At most two channels, one per delay line; a mono layout processes one.
    runShifter(buffer, juce::jmin(numOutputs, 2));

    levels.outputPeak.store(blockPeak(buffer), std::memory_order_relaxed);
}

// The tap and mix passes of one chunk on the paths chosen: eight lanes or four.
template <int numChannels>
int PitchProcessor::tapsAndMix(float* const* lines, float* const* samples, int writePosition,
                               shifter::Gains gains, int count)
{
#if QIM_SHIFTER_AVX2
    // Chosen per call from paths, so a build with QIM_SHIFTER_AVX2 still falls back to the
    // portable passes when that flag is off.
    if (paths.avx2)
        return shifter::avx2::tapsAndMix<numChannels>(lines, samples, writePosition, scratch, gains,
                                                      count);
#endif
    // Both passes share scratch, which computeTaps fills before mixChunk reads it; the returned
    // value is the advanced write position.
    shifter::computeTaps(writePosition, scratch, count);
    return shifter::mixChunk<numChannels>(lines, samples, writePosition, scratch, gains, count);
}

// The per-sample formulas run chunk by chunk through the passes of ShifterKernels.h: phases,
// cosines and tap positions are computed once per sample and shared by both channels.
void PitchProcessor::runShifter(juce::AudioBuffer<float>& buffer, int numProcessedChannels)
{
    const int numSamples = buffer.getNumSamples();
    const shifter::Gains gains{1.0f - wetMix, wetMix};
    // Passed to computeCosines so it can treat the phase as constant across the chunk.
    const bool stillPhase = phaseIncrement == 0.0f;

    float* lines[2] = {delayBuffers[0].data(), delayBuffers[1].data()};
    float* samples[2] = {};
    for (int ch = 0; ch < numProcessedChannels; ++ch)
        samples[ch] = buffer.getWritePointer(ch);

    // Each chunk is at most chunkSize long; the last one takes whatever remains of the block.
    for (int start = 0; start < numSamples; start += shifter::chunkSize)
    {
        const int count = juce::jmin(shifter::chunkSize, numSamples - start);
#if QIM_SHIFTER_AVX2
        if (paths.avx2)
            phase = shifter::avx2::advancePhases(phase, phaseIncrement, scratch, count);
        else
#endif
            phase = shifter::advancePhases(phase, phaseIncrement, scratch, count);
        // The phase still advances with no channels, so the shifter stays in step when channels
        // return.
        if (numProcessedChannels == 0)
            continue;
        shifter::computeCosines(scratch, stillPhase, count, paths.cosine);

        float* chunk[2] = {};
        for (int ch = 0; ch < numProcessedChannels; ++ch)
            chunk[ch] = samples[ch] + start;

        // Both lines move together unless a host once sent fewer channels than the layout has.
        if (numProcessedChannels == 2 && writePositions[0] == writePositions[1])
        {
            // One stereo pass shares the chunk's taps between both lines and yields their common
            // new write position.
            const int w = tapsAndMix<2>(lines, chunk, writePositions[0], gains, count);
            writePositions = {w, w};
            continue;
        }
        // Otherwise each line runs the one-channel kernel on its own write position, which keeps
        // them apart if they ever diverged.
        for (int ch = 0; ch < numProcessedChannels; ++ch)
            writePositions[(size_t)ch] =
                tapsAndMix<1>(lines + ch, chunk + ch, writePositions[(size_t)ch], gains, count);
    }
}

//==============================================================================
double PitchProcessor::getTailLengthSeconds() const
{
    return 0.0;
}
bool PitchProcessor::acceptsMidi() const
{
    return false;
}
bool PitchProcessor::producesMidi() const
{
    return false;
}
bool PitchProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* PitchProcessor::createEditor()
{
    return new PitchEditor(*this);
}

bool PitchProcessor::hasEditor() const
{
    return true;
}

//==============================================================================
int PitchProcessor::getNumPrograms()
{
    // The program list is exactly the factory preset list.
    return (int)Presets::getFactoryPresets().size();
}

int PitchProcessor::getCurrentProgram()
{
    return currentProgram;
}

void PitchProcessor::setCurrentProgram(int index)
{
    // An out-of-range index changes nothing: neither currentProgram, the values nor namedProgram.
    if (index < 0 || index >= getNumPrograms())
        return;

    currentProgram = index;

    // Preset values are plain units converted to 0..1; an id the apvts does not know is skipped.
    for (const auto& [id, value] : Presets::getFactoryPresets()[(size_t)index].values)
        if (auto* parameter = apvts.getParameter(id))
            parameter->setValueNotifyingHost(parameter->convertTo0to1(value));

    // Set before the broadcast, which is asynchronous, so the editor reads the new program when
    // its callback runs.
    namedProgram = index;
    programChanges.sendChangeMessage();
}

void PitchProcessor::selectProgramFromEditor(int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;
    setCurrentProgram(index);
    // A host learns of a program only through its own program parameter and menu; JUCE's VST3
    // client moves that parameter on this notification.
    updateHostDisplay(ChangeDetails().withProgramChanged(true));
}

// Whether each parameter that the program sets holds the value the program would give it
// (compared after the parameter's own snapping, as the program applies it).
bool PitchProcessor::holdsValuesOf(int program) const
{
    // Indexes the presets unchecked, so program must be a valid index.
    for (const auto& [id, value] : Presets::getFactoryPresets()[(size_t)program].values)
    {
        auto* parameter = apvts.getParameter(id);
        const auto* held = apvts.getRawParameterValue(id);
        // The round trip through 0..1 applies the parameter's own snapping, so a preset value off
        // the 0.1 grid is compared as the parameter would store it; a parameter the apvts lacks
        // counts as matching.
        if (parameter != nullptr && held != nullptr &&
            held->load() != parameter->convertFrom0to1(parameter->convertTo0to1(value)))
            return false;
    }
    return true;
}

// The program selected last if the parameters hold its values, else the first program whose
// values they hold; -1 when they hold no program's values.
int PitchProcessor::programOfCurrentValues() const
{
    // Tried first so that when two presets hold the same values, the one chosen last stays named.
    if (holdsValuesOf(currentProgram))
        return currentProgram;
    for (int program = 0; program < (int)Presets::getFactoryPresets().size(); ++program)
        if (holdsValuesOf(program))
            return program;
    return -1;
}

const juce::String PitchProcessor::getProgramName(int index)
{
    const auto& presets = Presets::getFactoryPresets();
    if (index < 0 || index >= (int)presets.size())
        return {};
    return presets[(size_t)index].name;
}

void PitchProcessor::changeProgramName(int, const juce::String&)
{
}

//==============================================================================
void PitchProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();
    if (!state.isValid())
        return;
    // Passing false makes the stream write from the block's start instead of appending; an invalid
    // tree above leaves destData as it was.
    juce::MemoryOutputStream stream(destData, false);
    state.writeToStream(stream);
}

void PitchProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // Null or empty data leaves every parameter and the named program as they are.
    if (data == nullptr || sizeInBytes <= 0)
        return;

    auto state = StateReader::readTree(data, (size_t)sizeInBytes);
    // Bytes StateReader cannot read as a tree are ignored the same way, so bad state never reaches
    // replaceState.
    if (!state.isValid())
        return;

    // Run before replaceState, so it adjusts the incoming tree while the current parameter values
    // are still in place.
    StateReader::keepCurrentValuesWhereUnset(state, apvts);
    apvts.replaceState(state);

    // The state holds values, not a program: the selector names a program only if the restored
    // values are that program's.
    namedProgram = programOfCurrentValues();
    programChanges.sendChangeMessage();
}

//==============================================================================
bool PitchProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // No output bus counts as disabled, which fails the mono or stereo test, so such layouts are
    // refused.
    const auto output = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled()
                                                      : layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    const auto input = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled()
                                                    : layouts.getMainInputChannelSet();
    // Input must match output exactly, so mono to stereo and a disabled input are both refused.
    return input == output;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // JUCE's wrappers call this for each instance and take ownership of the returned processor.
    return new PitchProcessor();
}

// Saved state: the exact bytes a fresh instance writes, restoring, and damaged or foreign data.

#include "StateReader.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace qimtest;

namespace
{
using Bytes = std::vector<unsigned char>;

// Concatenates each string with its terminating zero, the way the saved stream holds names and
// type names; bytesOf({"id"}) is 3 bytes.
Bytes bytesOf(std::initializer_list<const char*> texts)
{
    Bytes out;
    for (const char* t : texts)
        out.insert(out.end(), t, t + std::strlen(t) + 1); // with the terminating zero
    return out;
}

void append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// Builds one child in the layout getStateInformation writes, as the 127-byte test checks: "PARAM",
// a one-byte count of 2 properties, the "id" string, the double "value", and a zero child count,
// which is 33 bytes plus the id's length.
Bytes paramChild(const char* id, double value)
{
    Bytes child = bytesOf({"PARAM"});
    append(child, {0x01, 0x02});
    append(child, bytesOf({"id"}));
    // Each value is written as a one-byte-sized count, then a type byte, then the data; for a
    // string that size covers the type byte, the characters and the terminator, so a 3-character
    // id gives 5.
    const auto idLength = (unsigned char)(std::strlen(id) + 2);
    append(child, {0x01, idLength, 0x05});
    append(child, bytesOf({id}));
    append(child, bytesOf({"value"}));
    // Size 9 is the type byte 0x04 plus the 8 raw bytes of the double that follow.
    append(child, {0x01, 0x09, 0x04});
    unsigned char raw[8];
    std::memcpy(raw, &value, 8); // little-endian machine
    child.insert(child.end(), raw, raw + 8);
    // The child's own child count, zero.
    child.push_back(0x00);
    return child;
}

Bytes stateOf(PitchProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    // Copied out of the block, so callers can compare whole states with ==.
    auto* data = static_cast<const unsigned char*>(block.getData());
    return Bytes(data, data + block.getSize());
}

void restore(PitchProcessor& processor, const Bytes& bytes)
{
    // The size is cast to int; blobs past int range would wrap, which no test here builds.
    processor.setStateInformation(bytes.data(), (int)bytes.size());
}

// Compares with exact float equality, so a restored value must land on the very float the
// parameter would hold.
struct Values
{
    float pitch, mix, bypass;
    bool operator==(const Values& o) const
    {
        return pitch == o.pitch && mix == o.mix && bypass == o.bypass;
    }
};

Values valuesOf(PitchProcessor& p)
{
    // plain() reads each parameter in its own units, not the normalized 0 to 1 value.
    return {plain(p, Params::pitch), plain(p, Params::mix), plain(p, Params::bypass)};
}

// An instance moved away from the defaults, on a program other than 0.
void moveAway(PitchProcessor& processor)
{
    // Program 2 is what brings pitch to -12 in movedAway; moveAway never sets pitch itself, and
    // the tests expect the restore to leave the program at 2.
    processor.setCurrentProgram(2);
    setPlain(processor, Params::mix, 33.3f);
    setPlain(processor, Params::bypass, 1.0f);
}

const Values movedAway{-12.0f, 33.3f, 1.0f};
} // namespace

TEST(State, FreshInstanceWritesTheExpected127Bytes)
{
    // The root is "PARAMETERS" (11 bytes with its zero), then 0x00 for no properties and a
    // one-byte count of 3 children: the 14-byte header the truncation test also uses.
    Bytes expected = bytesOf({"PARAMETERS"});
    append(expected, {0x00, 0x01, 0x03});
    append(expected, paramChild(Params::bypass, 0.0));
    append(expected, paramChild(Params::mix, 100.0));
    append(expected, paramChild(Params::pitch, 0.0));
    // 127 is 14 for the root plus three children of 33 bytes each plus the lengths of their ids,
    // which must come to 14 characters together.
    ASSERT_EQ(expected.size(), 127u);

    PitchProcessor processor;
    EXPECT_EQ(stateOf(processor), expected);

    // The double 100.0 is 00 00 00 00 00 00 59 40.
    const Bytes mixBytes(expected.begin() + 14 + 39 + 27, expected.begin() + 14 + 39 + 35);
    // The slice starts at 80: 14 for the root header, 39 for the first child (an id of 6
    // characters), and 27 into the mix child, which is 24 plus its 3-character id.
    EXPECT_EQ(mixBytes, (Bytes{0, 0, 0, 0, 0, 0, 0x59, 0x40}));
}

TEST(State, SavedValuesFollowTheParameters)
{
    PitchProcessor processor;
    // Program 4 moves mix to 50.0, whose double ends in 49 40; the size stays 127 because every
    // value is a fixed 8 bytes.
    processor.setCurrentProgram(4);
    const auto state = stateOf(processor);
    ASSERT_EQ(state.size(), 127u);
    const Bytes mix(state.begin() + 14 + 39 + 27, state.begin() + 14 + 39 + 35);
    EXPECT_EQ(mix, (Bytes{0, 0, 0, 0, 0, 0, 0x49, 0x40})); // 50.0
}

TEST(State, GetStateReplacesWhateverTheBlockHeld)
{
    PitchProcessor processor;
    const auto fresh = stateOf(processor);
    // Blocks shorter than, equal to and longer than a state, filled with 0xAB, show the state
    // replaces the block's contents and size rather than appending to them.
    for (size_t earlier : {size_t{0}, size_t{10}, size_t{127}, size_t{5000}})
    {
        juce::MemoryBlock block(earlier, true);
        block.fillWith(0xAB);
        processor.getStateInformation(block);
        ASSERT_EQ(block.getSize(), fresh.size()) << earlier;
        EXPECT_EQ(std::memcmp(block.getData(), fresh.data(), fresh.size()), 0) << earlier;
    }
}

TEST(State, RoundTripRestoresValuesButNotTheProgram)
{
    PitchProcessor source;
    moveAway(source);
    const auto saved = stateOf(source);

    PitchProcessor target;
    // Program 3 is chosen to differ from the source's 2, so the check below shows the restore
    // never touches the program.
    target.setCurrentProgram(3);
    restore(target, saved);
    EXPECT_EQ(valuesOf(target), movedAway);
    EXPECT_EQ(target.getCurrentProgram(), 3);
    // Saving right after a restore gives back the very bytes that were restored.
    EXPECT_EQ(stateOf(target), saved);

    PitchProcessor defaults;
    // Restoring a fresh instance's state brings every value back to its default while the program
    // stays.
    restore(target, stateOf(defaults));
    EXPECT_EQ(valuesOf(target), (Values{0.0f, 100.0f, 0.0f}));
    EXPECT_EQ(target.getCurrentProgram(), 3);
}

TEST(State, ForeignRootAndPartialTreesApplyWhatTheyName)
{
    struct Case
    {
        const char* name;
        Bytes blob;
        Values expected;
    };

    // The root type is not checked: children under any root are matched by id, and bypass, absent
    // here, keeps its 1.
    Bytes otherRoot = bytesOf({"SomethingElse"});
    append(otherRoot, {0x00, 0x01, 0x02});
    append(otherRoot, paramChild(Params::pitch, 5.0));
    append(otherRoot, paramChild(Params::mix, 10.0));

    Bytes noMix = bytesOf({"PARAMETERS"});
    append(noMix, {0x00, 0x01, 0x02});
    append(noMix, paramChild(Params::bypass, 0.0));
    append(noMix, paramChild(Params::pitch, 3.0));

    Bytes pitchWithoutValue = bytesOf({"PARAMETERS"});
    // The only child has one property, the 5-character pitch id (size 7 covers type byte and
    // terminator); the extra "" supplies the zero child count; the case expects pitch to read 0.
    append(pitchWithoutValue, {0x00, 0x01, 0x01});
    append(pitchWithoutValue, bytesOf({"PARAM"}));
    append(pitchWithoutValue, {0x01, 0x01});
    append(pitchWithoutValue, bytesOf({"id"}));
    append(pitchWithoutValue, {0x01, 0x07, 0x05});
    append(pitchWithoutValue, bytesOf({Params::pitch, ""}));

    // A child with an id no parameter has is skipped without stopping the mix child after it.
    Bytes unknownIds = bytesOf({"PARAMETERS"});
    append(unknownIds, {0x00, 0x01, 0x02});
    append(unknownIds, paramChild("gain", 3.0));
    append(unknownIds, paramChild(Params::mix, 75.0));

    const Case cases[] = {
        {"other root type", otherRoot, {5.0f, 10.0f, 1.0f}},
        {"no mix child", noMix, {3.0f, 33.3f, 0.0f}},
        {"pitch without value", pitchWithoutValue, {0.0f, 33.3f, 1.0f}},
        {"unknown ids", unknownIds, {-12.0f, 75.0f, 1.0f}},
    };
    for (const auto& c : cases)
    {
        PitchProcessor processor;
        moveAway(processor);
        restore(processor, c.blob);
        EXPECT_EQ(valuesOf(processor), c.expected) << c.name;
        EXPECT_EQ(processor.getCurrentProgram(), 2) << c.name;
    }

    // A missing child is added after the restored ones, with its id (and the parameter's current
    // value, which it holds from the start).
    PitchProcessor processor;
    restore(processor, noMix);
    const auto tree = processor.apvts.state;
    ASSERT_EQ(tree.getNumChildren(), 3);
    EXPECT_EQ(tree.getChild(2).getProperty("id").toString(), Params::mix);
}

TEST(State, UnreadableDataLeavesEverythingAsItWas)
{
    struct Case
    {
        const char* name;
        Bytes blob;
        int size;
    };
    const Case cases[] = {
        {"empty", {}, 0},
        {"zero type name", {0x00, 0x00, 0x01, 0x03}, 4},
        {"negative size", bytesOf({"PARAMETERS"}), -5},
    };
    for (const auto& c : cases)
    {
        PitchProcessor processor;
        moveAway(processor);
        const auto before = stateOf(processor);
        processor.setStateInformation(c.blob.data(), c.size);
        EXPECT_EQ(valuesOf(processor), movedAway) << c.name;
        EXPECT_EQ(stateOf(processor), before) << c.name;
    }

    PitchProcessor processor;
    moveAway(processor);
    // A null pointer with a positive size must be treated as no data at all.
    processor.setStateInformation(nullptr, 127);
    EXPECT_EQ(valuesOf(processor), movedAway);
}

TEST(State, TruncatedBlobsApplyOnlyTheirCompleteChildren)
{
    PitchProcessor source;
    moveAway(source);
    const auto full = stateOf(source);
    const auto fullTree = juce::ValueTree::readFromData(full.data(), full.size());
    ASSERT_TRUE(StateReader::readTree(full.data(), full.size()).isEquivalentTo(fullTree));

    // The loop stops one byte short of the full state, so every blob here is cut somewhere and
    // fewer than 3 children can be complete.
    const size_t rootHeader = 14; // "PARAMETERS", no properties, three children
    for (size_t length = 1; length < full.size(); ++length)
    {
        const auto tree = StateReader::readTree(full.data(), length);
        // Below 14 bytes not even the root header is whole, and no tree comes back.
        ASSERT_EQ(tree.isValid(), length >= rootHeader) << length;
        const int complete = tree.getNumChildren();
        ASSERT_LT(complete, 3) << length;
        for (int i = 0; i < complete; ++i)
            ASSERT_TRUE(tree.getChild(i).isEquivalentTo(fullTree.getChild(i))) << length;

        // Children come as bypass, mix, pitch: the complete ones apply, the others keep the
        // target's values (the defaults here); a cut-off value never turns into a setting.
        PitchProcessor target;
        restore(target, Bytes(full.begin(), full.begin() + (long)length));
        // Children are written bypass, mix, pitch, so the first complete child moves bypass to 1,
        // the second mix to 33.3, the third pitch to -12; e.g. a cut inside the mix child gives
        // {0, 100, 1}.
        const Values expected{complete >= 3 ? -12.0f : 0.0f, complete >= 2 ? 33.3f : 100.0f,
                              complete >= 1 ? 1.0f : 0.0f};
        EXPECT_EQ(valuesOf(target), expected) << length;
    }
}

TEST(State, NonFiniteValuesKeepTheCurrentValue)
{
    // -1.0e300 is a finite double but lies beyond float's range.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity(), -1.0e300})
    {
        Bytes blob = bytesOf({"PARAMETERS"});
        append(blob, {0x00, 0x01, 0x02});
        append(blob, paramChild(Params::pitch, bad));
        append(blob, paramChild(Params::mix, 20.0));

        PitchProcessor processor;
        moveAway(processor);
        restore(processor, blob);
        EXPECT_EQ(plain(processor, Params::pitch), -12.0f) << bad;
        EXPECT_EQ(plain(processor, Params::mix), 20.0f) << bad;
    }
}

// JUCE applies every child that names a parameter, whatever its type, the last one winning: a
// second child with a value that is no number, or out of range, is made safe like the first.
TEST(State, EveryChildThatNamesAParameterIsMadeSafe)
{
    auto otherType = paramChild(Params::bypass, std::numeric_limits<double>::quiet_NaN());
    // Index 2 is the third letter of the type name, turning "PARAM" into "PAMAM" while the id
    // stays bypass's.
    otherType[2] = 'M'; // "PAMAM": another type, the same id
    Bytes blob = bytesOf({"PARAMETERS"});
    append(blob, {0x00, 0x01, 0x04});
    append(blob, paramChild(Params::bypass, 0.0));
    append(blob, otherType);
    append(blob, paramChild(Params::pitch, 5.0));
    append(blob, paramChild(Params::pitch, 99.0));

    PitchProcessor processor;
    moveAway(processor);
    restore(processor, blob);
    const auto values = valuesOf(processor);
    // The expectations show the last bypass child decides: it carries NaN, so bypass stays at its
    // value before the restore and the earlier 0.0 never takes hold.
    EXPECT_EQ(values.bypass, 1.0f) << "the child without a number keeps the current value";
    EXPECT_EQ(values.pitch, 24.0f) << "the last child wins, clamped to the range";
    // getValue is normalized, so every parameter must read within 0 to 1 after the restore.
    for (auto* parameter : processor.getParameters())
        EXPECT_TRUE(parameter->getValue() >= 0.0f && parameter->getValue() <= 1.0f)
            << parameter->getName(20);
}

// JUCE matches children to parameters through the text of their "id"; a NaN there must neither
// reach that conversion (undefined behaviour, caught by the sanitizer builds) nor stop the
// children around it from applying.
TEST(State, ChildWhoseIdIsNaNIsIgnored)
{
    for (double id :
         {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()})
    {
        Bytes nanIdChild = bytesOf({"PARAM"});
        // One property only, an id stored as a double rather than as a string.
        append(nanIdChild, {0x01, 0x01});
        append(nanIdChild, bytesOf({"id"}));
        append(nanIdChild, {0x01, 0x09, 0x04});
        unsigned char raw[8];
        std::memcpy(raw, &id, 8);
        nanIdChild.insert(nanIdChild.end(), raw, raw + 8);
        nanIdChild.push_back(0x00);

        Bytes blob = bytesOf({"PARAMETERS"});
        append(blob, {0x00, 0x01, 0x02});
        append(blob, nanIdChild);
        append(blob, paramChild(Params::pitch, 5.0));

        PitchProcessor processor;
        moveAway(processor);
        restore(processor, blob);
        // The pitch child after the NaN-id child still applies, and the other values stay moved
        // away.
        EXPECT_EQ(valuesOf(processor), (Values{5.0f, 33.3f, 1.0f}));

        const auto saved = stateOf(processor);
        const auto tree = StateReader::readTree(saved.data(), saved.size());
        ASSERT_TRUE(tree.isValid());
        // The saved tree must hold no id that is a NaN double.
        for (const auto& child : tree)
        {
            const auto& savedId = child.getProperty("id");
            EXPECT_FALSE(savedId.isDouble() && std::isnan((double)savedId));
        }
    }
}

// The saved tree holds what the parameters hold, so a value restored out of range, off the step
// or a hair below zero is saved the way the parameter took it, even when the parameter did not
// move (JUCE's tree would otherwise keep the value as it came).
TEST(State, SavedValuesAreTheOnesTheParametersHold)
{
    // Each case restores mix from `given` onto an instance already set to `saved`, so the first
    // case shows the tree is rewritten even when the parameter does not move.
    const struct
    {
        const char* name;
        double given, saved;
    } cases[] = {
        {"above the top, where the parameter already is", 100.0000000009, 100.0},
        {"far above the top", 1.0e30, 100.0},
        {"a hair below zero", -1.0e-200, 0.0},
        {"between steps", 33.34, 33.3},
    };
    for (const auto& c : cases)
    {
        Bytes blob = bytesOf({"PARAMETERS"});
        append(blob, {0x00, 0x01, 0x01});
        append(blob, paramChild(Params::mix, c.given));

        PitchProcessor processor;
        setPlain(processor, Params::mix, (float)c.saved);
        restore(processor, blob);
        const auto bytes = stateOf(processor);
        const auto saved = juce::ValueTree::readFromData(bytes.data(), bytes.size());
        // Parameters hold floats, so 33.3 is compared as (double)(float)33.3, not as the double
        // 33.3.
        EXPECT_EQ((double)saved.getChildWithProperty("id", Params::mix).getProperty("value"),
                  (double)(float)c.saved)
            << c.name;
    }
}

// JUCE writes only well-formed UTF-8. An overlong sequence in a name would be saved again without
// its terminating zero, leaving a state no reader understands; such a node is not read.
TEST(State, TextThatIsNotWellFormedUtf8IsNotRead)
{
    // A root type name with an overlong sequence, no properties, one child: the case expects
    // nothing in it to apply.
    Bytes overlongRoot = {'P', 'A', 0xc0, 0xba, 'R', 0x00, 0x00, 0x01, 0x01};
    append(overlongRoot, paramChild(Params::mix, 20.0));

    Bytes strayByteInName = bytesOf({"PARAMETERS"});
    append(strayByteInName, {0x00, 0x01, 0x02});
    append(strayByteInName, paramChild(Params::mix, 20.0));
    append(strayByteInName, paramChild(Params::pitch, 5.0));
    // Counting back from the end (zero child count, 8 value bytes, 3 bytes of size and type),
    // size-16 is the 'l' of "value"; the case expects the mix child before it to apply and pitch
    // to keep -12.
    strayByteInName[strayByteInName.size() - 16] = 0x80; // in "value" of the pitch child

    PitchProcessor processor;
    moveAway(processor);
    restore(processor, overlongRoot);
    EXPECT_EQ(valuesOf(processor), movedAway);

    restore(processor, strayByteInName);
    EXPECT_EQ(valuesOf(processor), (Values{-12.0f, 20.0f, 1.0f}));

    PitchProcessor again;
    // The state saved after a partial restore must load again to the same values.
    restore(again, stateOf(processor));
    EXPECT_EQ(valuesOf(again), valuesOf(processor));
}

TEST(State, HostileCountsAndNestingAreHarmless)
{
    auto withRoot = [](Bytes body)
    {
        Bytes blob = bytesOf({"PARAMETERS"});
        append(blob, body);
        return blob;
    };
    // A 4-byte count with its bytes in little-endian order, 0x7FFFFFFF, the largest positive int.
    const Bytes maxCount = {0x04, 0xFF, 0xFF, 0xFF, 0x7F};

    Bytes hugeProperties = withRoot(maxCount);
    Bytes hugeChildren = withRoot({0x00});
    // The root claims that many children, and one real mix child follows.
    append(hugeChildren, maxCount);
    append(hugeChildren, paramChild(Params::mix, 10.0));

    Bytes hugeBinary = withRoot({0x01, 0x01});
    append(hugeBinary, bytesOf({"blob"}));
    append(hugeBinary, maxCount);
    // The "blob" property claims a value that large, then holds only the binary type byte 0x08.
    hugeBinary.push_back(0x08);

    Bytes hugeArray = withRoot({0x01, 0x01});
    append(hugeArray, bytesOf({"list"}));
    // A 5-byte "list" value of type 0x07 whose element count is the huge one.
    append(hugeArray, {0x01, 0x05, 0x07});
    append(hugeArray, maxCount);

    Bytes deepNesting;
    // 100000 nodes of type "n", each with no properties and one child, nested inside one another.
    for (int i = 0; i < 100000; ++i)
        append(deepNesting, {'n', 0x00, 0x00, 0x01, 0x01});

    Bytes deepArrays = withRoot({0x01, 0x01});
    append(deepArrays, bytesOf({"list"}));
    // Each array holds one element that is again an array, 100000 deep.
    for (int i = 0; i < 100000; ++i)
        append(deepArrays, {0x01, 0x05, 0x07, 0x01, 0x01});

    struct Case
    {
        const char* name;
        Bytes blob;
    };
    const Case cases[] = {{"properties", hugeProperties}, {"children", hugeChildren},
                          {"binary", hugeBinary},         {"array", hugeArray},
                          {"deep trees", deepNesting},    {"deep arrays", deepArrays}};
    for (const auto& c : cases)
    {
        PitchProcessor processor;
        moveAway(processor);
        restore(processor, c.blob);
        const auto v = valuesOf(processor);
        // Mix is left unchecked: the children case carries a real mix child after its count.
        EXPECT_EQ(v.pitch, -12.0f) << c.name;
        EXPECT_EQ(v.bypass, 1.0f) << c.name;
        // A restored tree must save and load again to the same values.
        PitchProcessor again;
        restore(again, stateOf(processor));
        EXPECT_EQ(valuesOf(again), valuesOf(processor)) << c.name;
    }
}

TEST(State, RandomGarbageNeverEscapesTheRanges)
{
    // A fixed seed makes every round repeat the same on each run.
    std::mt19937 rng(1234);
    PitchProcessor source;
    const auto valid = stateOf(source);
    for (int round = 0; round < 2000; ++round)
    {
        // Mutate a valid blob so the reader gets deep into it, or make pure noise.
        Bytes blob = valid;
        // One round in four is 0 to 299 random bytes; the others overwrite 1 to 6 random bytes of
        // a valid state, which is never empty, so the modulo is safe from zero.
        if (round % 4 == 0)
        {
            blob.resize(rng() % 300);
            for (auto& b : blob)
                b = (unsigned char)rng();
        }
        else
        {
            for (int flips = 1 + (int)(rng() % 6); --flips >= 0;)
                blob[rng() % blob.size()] = (unsigned char)rng();
        }

        PitchProcessor processor;
        restore(processor, blob);
        const auto v = valuesOf(processor);
        // Ranges the other tests bear out: pitch from -24 to 24, mix from 0 to 100, bypass only 0
        // or 1.
        ASSERT_TRUE(v.pitch >= -24.0f && v.pitch <= 24.0f) << round;
        ASSERT_TRUE(v.mix >= 0.0f && v.mix <= 100.0f) << round;
        ASSERT_TRUE(v.bypass == 0.0f || v.bypass == 1.0f) << round;
    }
}

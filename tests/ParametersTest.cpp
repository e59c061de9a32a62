// The parameter set: order, names, ranges, defaults, snapping and texts. The identifiers are
// written out here on purpose rather than taken from ParameterIds.h: saved projects and hosts
// know them by these strings, so a change there must fail here.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qimtest;

// Checks the three parameters a fresh PitchProcessor exposes, looked up by literal identifiers:
// their defaults, display names and shared attributes, their linear ranges on a 0.1 grid, how
// normalised values land on that grid, the texts they show and how texts parse back. Each test
// builds its own processor, so no state carries between tests. Values are compared in plain units
// as plain() returns them, such as -24 to 24 for pitch.
TEST(Parameters, DefaultsNamesAndAttributes)
{
    PitchProcessor processor;
    EXPECT_EQ(plain(processor, "pitch"), 0.0f);
    EXPECT_EQ(plain(processor, "mix"), 100.0f);
    EXPECT_EQ(plain(processor, "bypass"), 0.0f);

    // The names are matched by index against getParameters(), so the parameters must stay in the
    // order pitch, mix, bypass.
    const char* names[] = {"Pitch", "Mix", "Bypass"};
    const auto& parameters = processor.getParameters();
    for (int i = 0; i < 3; ++i)
    {
        // The cast is asserted non-null, so a parameter without the ranged interface stops this
        // test instead of crashing on the checks below.
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(parameters[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getName(100), names[i]);
        EXPECT_EQ(p->getLabel(), "");
        EXPECT_EQ(p->getVersionHint(), 1);
        EXPECT_TRUE(p->isAutomatable());
        EXPECT_FALSE(p->isMetaParameter());
        EXPECT_FALSE(p->isOrientationInverted());
        EXPECT_EQ(p->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }
    // Index 2, bypass, must also be a boolean parameter.
    EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(parameters[2]), nullptr);
}

TEST(Parameters, RangesAreLinearWithTenthSteps)
{
    PitchProcessor processor;
    struct Case
    {
        const char* id;
        float start, end, defaultValue;
    };
    // Bypass is left out because, as a boolean parameter, its range is not the tenth-step grid.
    for (auto c : {Case{"pitch", -24.0f, 24.0f, 0.0f}, Case{"mix", 0.0f, 100.0f, 100.0f}})
    {
        auto* p = processor.apvts.getParameter(c.id);
        const auto& range = p->getNormalisableRange();
        EXPECT_EQ(range.start, c.start) << c.id;
        EXPECT_EQ(range.end, c.end) << c.id;
        EXPECT_EQ(range.interval, 0.1f) << c.id;
        EXPECT_EQ(range.skew, 1.0f) << c.id;
        EXPECT_FALSE(range.symmetricSkew) << c.id;
        // The default is held normalised, so it is converted back first; for mix, a normalised 1.0
        // gives 100.
        EXPECT_EQ(p->convertFrom0to1(p->getDefaultValue()), c.defaultValue) << c.id;
    }
}

TEST(Parameters, NormalisedValuesSnapToTheTenthGrid)
{
    PitchProcessor processor;
    struct Case
    {
        const char* id;
        float normalised, expectedPlain;
    };
    // Pitch at 0.123456 is -24 + 0.123456 * 48 = -18.074, which snaps to -18.1. Mix at 0.50049
    // gives 50.049 and snaps to 50.0, while 0.50051 gives 50.051 and snaps to 50.1.
    const Case cases[] = {
        {"pitch", 0.0f, -24.0f},      {"pitch", 1.0f, 24.0f},   {"pitch", 0.5f, 0.0f},
        {"pitch", 0.123456f, -18.1f}, {"pitch", 0.75f, 12.0f},  {"pitch", 0.5042f, 0.2f},
        {"mix", 0.0f, 0.0f},          {"mix", 1.0f, 100.0f},    {"mix", 0.33333f, 33.3f},
        {"mix", 0.50049f, 50.0f},     {"mix", 0.50051f, 50.1f},
    };
    for (const auto& c : cases)
    {
        // Setting the value goes through the parameter's own range, so the plain value read back
        // has already been snapped.
        processor.apvts.getParameter(c.id)->setValueNotifyingHost(c.normalised);
        EXPECT_NEAR(plain(processor, c.id), c.expectedPlain, 1e-4f)
            << c.id << " at " << c.normalised;
        // Whatever the expected value, ten times the plain value must be a whole number to within
        // 1e-3, which catches any case that lands off the grid.
        const float tenths = plain(processor, c.id) * 10.0f;
        EXPECT_NEAR(tenths, std::round(tenths), 1e-3f) << c.id << " at " << c.normalised;
    }
}

TEST(Parameters, Texts)
{
    PitchProcessor processor;
    // getText takes a normalised value, so the plain value is converted first; 100 is the maximum
    // length.
    auto text = [&](const char* id, float plainValue)
    {
        auto* p = processor.apvts.getParameter(id);
        return p->getText(p->convertTo0to1(plainValue), 100);
    };

    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // Mix shows whole percent and truncates rather than rounds, so 0.1 gives 0% and 99.9 gives
    // 99%. Pitch always shows one decimal, even for 0.0 and -24.0.
    const Case cases[] = {
        {"mix", 0.0f, "0%"},        {"mix", 0.1f, "0%"},      {"mix", 50.5f, "50%"},
        {"mix", 99.9f, "99%"},      {"mix", 100.0f, "100%"},  {"pitch", 0.0f, "0.0"},
        {"pitch", 12.0f, "12.0"},   {"pitch", -3.5f, "-3.5"}, {"pitch", 0.2f, "0.2"},
        {"pitch", -24.0f, "-24.0"}, {"bypass", 0.0f, "Off"},  {"bypass", 1.0f, "On"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(c.id, c.value), c.text) << c.id << " " << c.value;

    // The mix text ignores the maximum length and truncates toward zero.
    EXPECT_EQ(mixPercentText(99.9f, 1), "99%");
    // -0.5 truncates to 0 and -1.5 to -1, where flooring would give -1 and -2.
    EXPECT_EQ(mixPercentText(-0.5f, 0), "0%");
    EXPECT_EQ(mixPercentText(-1.5f, 0), "-1%");
}

TEST(Parameters, TextParsesBackToValues)
{
    PitchProcessor processor;
    auto* pitch = processor.apvts.getParameter("pitch");
    // getValueForText returns a normalised value, so it is converted back; "7.0" has a decimal and
    // "42" has no % sign, and both must parse.
    EXPECT_NEAR(pitch->convertFrom0to1(pitch->getValueForText("7.0")), 7.0f, 1e-5f);
    auto* mix = processor.apvts.getParameter("mix");
    EXPECT_NEAR(mix->convertFrom0to1(mix->getValueForText("42")), 42.0f, 1e-4f);
}

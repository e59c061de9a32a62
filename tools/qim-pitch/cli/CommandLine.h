#pragma once

#include "Failure.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>

namespace qimtool
{
struct OptionSpec
{
    const char* name; // with its dashes, e.g. "--pitch"
    bool takesValue;
};

// The arguments of one command: "--name value" and "--name=value" for options that take a value,
// "--name" for those that do not, "--" to end the options (so that a file may be called
// "-x.wav"), and everything else positional. An empty string is a value like any other.
// Mistakes throw UsageError naming the argument.
class CommandLine
{
public:
    CommandLine(const juce::StringArray& arguments, std::initializer_list<OptionSpec> options);

    bool has(const char* name) const { return values.count(name) != 0; }
    std::optional<juce::String> value(const char* name) const;

    // The positional arguments, which must number exactly as many as `names` ("IN", "OUT").
    juce::StringArray positional(const juce::String& command,
                                 std::initializer_list<const char*> names) const;

    // All the positional arguments, however many.
    const juce::StringArray& allPositional() const { return given; }

private:
    juce::StringArray given;
    std::map<juce::String, juce::String> values;
};

// Parses a number for `option`; throws UsageError if `text` is not one or lies outside the range.
float numberIn(const juce::String& option, const juce::String& text, float low, float high,
               const char* unit);
int wholeNumberIn(const juce::String& option, const juce::String& text, int low, int high,
                  const char* unit);
} // namespace qimtool

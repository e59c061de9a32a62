/*
 * Splits a command's arguments into named options and positionals against a list of OptionSpec,
 * and converts option text into range-checked numbers. The constructor does all parsing at once,
 * filling values (option name to text, empty for flags) and given (positionals in order). has,
 * value and positional only read those two fields. Every mistake throws UsageError naming the
 * argument, so callers need not check the parse themselves.
 */
#include "CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace qimtool
{
CommandLine::CommandLine(const juce::StringArray& arguments,
                         std::initializer_list<OptionSpec> options)
{
    // Names are compared exactly, so an abbreviation of an option counts as unknown.
    const auto find = [&](const juce::String& name) -> const OptionSpec*
    {
        for (const auto& option : options)
            if (name == option.name)
                return &option;
        return nullptr;
    };

    bool optionsEnded = false;
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        // A lone "-" and anything not starting with a dash are positional, as is every argument
        // after "--".
        if (optionsEnded || argument == "-" || !argument.startsWith("-"))
        {
            given.add(argument);
            continue;
        }
        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        const bool inlineValue = argument.startsWith("--") && argument.containsChar('=');
        // In "--name=value" the name ends at the first '=', so "--pitch=-3" gives --pitch with
        // value -3; "-h" is stored as "--help", and single-dash arguments never carry inline
        // values.
        const auto name = inlineValue ? argument.upToFirstOccurrenceOf("=", false, false)
                                      : (argument == "-h" ? juce::String("--help") : argument);
        const auto* option = find(name);
        if (option == nullptr)
            throw UsageError{"unknown option '" + name + "'" +
                             (argument.startsWith("--") ? juce::String()
                                                        : " (put '--' before a file name that "
                                                          "starts with '-')")};
        // Repeats are rejected, so each option appears at most once in values.
        if (has(option->name))
            throw UsageError{name + " is given twice"};
        if (!option->takesValue)
        {
            if (inlineValue)
                throw UsageError{name + " takes no value"};
            values[name] = {};
        }
        else if (inlineValue)
            values[name] = argument.fromFirstOccurrenceOf("=", false, false);
        else if (i + 1 < arguments.size())
            values[name] = arguments[++i];
        else
            throw UsageError{name + " needs a value"};
    }
}

// Returns nothing for an absent option and an empty string for a flag that was given.
std::optional<juce::String> CommandLine::value(const char* name) const
{
    const auto found = values.find(name);
    if (found == values.end())
        return std::nullopt;
    return found->second;
}

juce::StringArray CommandLine::positional(const juce::String& command,
                                          std::initializer_list<const char*> names) const
{
    const int wanted = (int)names.size();
    // With too many arguments, the first extra one is named. With too few, the missing names are
    // listed from the end: names IN and OUT with one argument given yields "render needs OUT".
    if (given.size() > wanted)
        throw UsageError{"unexpected argument '" + given[wanted] + "'"};
    if (given.size() < wanted)
    {
        juce::StringArray missing;
        for (auto name : names)
            missing.add(name);
        missing.removeRange(0, given.size());
        throw UsageError{command + " needs " + missing.joinIntoString(" and ") +
                         " (see 'qim-pitch " + command + " --help')"};
    }
    for (int i = 0; i < wanted; ++i)
        if (given[i].isEmpty())
            throw UsageError{juce::String(names.begin()[i]) + " is an empty string"};
    return given;
}

float numberIn(const juce::String& option, const juce::String& text, float low, float high,
               const char* unit)
{
    char* end = nullptr;
    errno = 0;
    // The whole text must be consumed: "3x" fails on the end pointer, "1e40" overflows to ERANGE,
    // and "nan" or "inf" fail the finiteness test.
    const float value = std::strtof(text.toRawUTF8(), &end);
    if (text.isEmpty() || *end != 0 || errno == ERANGE || !std::isfinite(value))
        throw UsageError{option + " needs a number, not '" + text + "'"};
    if (value < low || value > high)
        throw UsageError{option + " " + text + " is outside " + juce::String(low) + " to " +
                         juce::String(high) + (unit[0] != 0 ? " " : "") + unit};
    return value;
}

int wholeNumberIn(const juce::String& option, const juce::String& text, int low, int high,
                  const char* unit)
{
    // Digits only and at most nine of them, so getIntValue cannot overflow an int. Numeric-looking
    // text such as "2.5" or "-3" gets the range message instead.
    if (text.isEmpty() || !text.containsOnly("0123456789") || text.length() > 9)
    {
        if (text.containsOnly("-0123456789.eE+") && text.isNotEmpty() &&
            std::isfinite(std::strtod(text.toRawUTF8(), nullptr)))
            throw UsageError{(option + " " + text + " is not a whole number from " +
                              juce::String(low) + " to " + juce::String(high) + " " + unit)
                                 .trimEnd()};
        throw UsageError{option + " needs a whole number, not '" + text + "'"};
    }
    const int value = text.getIntValue();
    // The range is checked after conversion; an empty unit is trimmed off the message's end.
    if (value < low || value > high)
        throw UsageError{(option + " " + text + " is outside " + juce::String(low) + " to " +
                          juce::String(high) + " " + unit)
                             .trimEnd()};
    return value;
}
} // namespace qimtool

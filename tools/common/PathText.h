#pragma once

// File names are bytes. On Linux a name may hold any byte but '/' and NUL, in no particular
// encoding (Latin-1 names from older sample libraries, a cut UTF-8 sequence), and JUCE's UTF-8
// conversion trusts its input. So every name that comes from outside (an argument, a folder's
// entry, a line of a list) is decoded here without loss, carried as a juce::String, and turned
// back into exactly its bytes wherever it reaches the system. Wherever text is shown, bytes that
// are not characters and characters that would act on the terminal are escaped as \xNN.

#include <juce_core/juce_core.h>

#include <string>

namespace qimtool
{
namespace pathtext
{
// The first code point of the 128 that stand for bytes 0x80 to 0xFF which are not part of valid
// UTF-8: lone low surrogates, which valid UTF-8 can never hold, so the mapping is one to one.
constexpr juce::juce_wchar escapedByteBase = 0xdc00;

inline bool isEscapedByte(juce::juce_wchar c)
{
    return c >= escapedByteBase + 0x80 && c <= escapedByteBase + 0xff;
}

// The length of the well-formed UTF-8 sequence at `p` (at most `left` bytes), or 0.
inline size_t validSequenceLength(const unsigned char* p, size_t left)
{
    const auto c = p[0];
    if (c < 0x80)
        return 1;
    const auto continuation = [&](size_t i, unsigned char low = 0x80, unsigned char high = 0xbf)
    { return i < left && p[i] >= low && p[i] <= high; };
    if (c >= 0xc2 && c <= 0xdf)
        return continuation(1) ? 2 : 0;
    if (c >= 0xe0 && c <= 0xef)
    {
        const unsigned char low = c == 0xe0 ? 0xa0 : 0x80;  // no overlong forms
        const unsigned char high = c == 0xed ? 0x9f : 0xbf; // no surrogates
        return continuation(1, low, high) && continuation(2) ? 3 : 0;
    }
    if (c >= 0xf0 && c <= 0xf4)
    {
        const unsigned char low = c == 0xf0 ? 0x90 : 0x80;
        const unsigned char high = c == 0xf4 ? 0x8f : 0xbf; // nothing past U+10FFFF
        return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
}

inline void appendUtf8(std::string& out, juce::juce_wchar c)
{
    char bytes[8] = {};
    juce::CharPointer_UTF8 writer(bytes);
    writer.write(c);
    out.append(bytes, (size_t)(writer.getAddress() - bytes));
}

inline void appendEscapedBytes(std::string& out, const std::string& bytes)
{
    static const char* const hex = "0123456789abcdef";
    for (const auto b : bytes)
    {
        const auto u = (unsigned char)b;
        out += "\\x";
        out += hex[u >> 4];
        out += hex[u & 15];
    }
}

// Characters that move the cursor, start an escape sequence, break the line or reorder the text
// around them: a name holding one must not act on the terminal or forge a line of output.
inline bool actsOnTerminal(juce::juce_wchar c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0x200e ||
           c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) ||
           (c >= 0xd800 && c <= 0xdfff);
}
} // namespace pathtext

// Bytes from outside as a juce::String, losing none of them.
inline juce::String textFromBytes(const char* data, size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    juce::Array<juce::juce_wchar> characters;
    characters.ensureStorageAllocated((int)length + 1);
    for (size_t i = 0; i < length;)
    {
        const size_t n = pathtext::validSequenceLength(p + i, length - i);
        if (n == 0)
        {
            characters.add(pathtext::escapedByteBase + p[i]);
            ++i;
            continue;
        }
        juce::CharPointer_UTF8 reader(reinterpret_cast<const char*>(p + i));
        characters.add(reader.getAndAdvance());
        i += n;
    }
    characters.add(0);
    return juce::String(juce::CharPointer_UTF32(characters.getRawDataPointer()));
}

inline juce::String textFromBytes(const std::string& bytes)
{
    return textFromBytes(bytes.data(), bytes.size());
}

// The bytes a name decoded by textFromBytes came from; any other text as UTF-8.
inline std::string pathBytes(const juce::String& text)
{
    std::string out;
    out.reserve((size_t)text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (pathtext::isEscapedByte(c))
            out += (char)(unsigned char)(c - pathtext::escapedByteBase);
        else
            pathtext::appendUtf8(out, c);
    }
    return out;
}

// Whether `text` holds bytes that are not UTF-8 (so that it cannot be handed to code that takes
// names as text).
inline bool holdsRawBytes(const juce::String& text)
{
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        if (pathtext::isEscapedByte(p.getAndAdvance()))
            return true;
    return false;
}

// Text as it may be shown on a terminal or written into a report: valid UTF-8 in which every
// byte that is not part of a character, and every character that would act on the terminal, is
// written as \xNN (its bytes).
inline std::string shownText(const juce::String& text)
{
    std::string out;
    out.reserve((size_t)text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (pathtext::isEscapedByte(c))
            pathtext::appendEscapedBytes(out,
                                         std::string(1, (char)(c - pathtext::escapedByteBase)));
        else if (pathtext::actsOnTerminal(c))
        {
            std::string bytes;
            pathtext::appendUtf8(bytes, c);
            pathtext::appendEscapedBytes(out, bytes);
        }
        else
            pathtext::appendUtf8(out, c);
    }
    return out;
}
} // namespace qimtool

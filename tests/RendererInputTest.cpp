// What qim-pitch renders from the files users have: whatever their name, chunk order or size
// fields, only the audio that is really there, the same floats JUCE's readers make, and a clear
// error (never silence) for what it cannot read. Every file is made by the test itself.

#include "RendererTestSupport.h"

#include <cstring>
#include <sys/stat.h>

using namespace qimtest;

namespace
{
constexpr int frames = 3000;
constexpr int rate = 48000;

const juce::AudioBuffer<float>& signal()
{
    static const auto audio = sixteenBitNoise(2, frames);
    return audio;
}

juce::AudioBuffer<float> firstFrames(const juce::AudioBuffer<float>& audio, int count)
{
    juce::AudioBuffer<float> part(audio.getNumChannels(), count);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        part.copyFrom(ch, 0, audio, ch, 0, count);
    return part;
}

std::string stereoFmt()
{
    return wav::fmt(1, 2, rate, 16, 4);
}

std::string samples(int count = frames)
{
    return wav::pcm16(firstFrames(signal(), count));
}

// A 'data' chunk whose size field says `declared` whatever follows.
std::string dataClaiming(std::uint32_t declared, const std::string& bytes)
{
    return "data" + wav::u32(declared) + bytes;
}

std::string rf64File()
{
    const auto data = samples();
    const auto fmt = stereoFmt();
    const auto ds64 =
        wav::chunk("ds64", wav::u64(4 + 36 + fmt.size() + 8 + data.size()) + wav::u64(data.size()) +
                               wav::u64(frames) + wav::u32(0));
    return "RF64" + wav::u32(0xffffffffu) + "WAVE" + ds64 + fmt + dataClaiming(0xffffffffu, data);
}

std::string float64File()
{
    std::string data;
    for (int n = 0; n < frames; ++n)
        for (int ch = 0; ch < 2; ++ch)
        {
            const double value = signal().getSample(ch, n);
            std::uint64_t bits;
            std::memcpy(&bits, &value, sizeof(bits));
            data += wav::u64(bits);
        }
    return wav::riff(wav::fmt(3, 2, rate, 64, 16) + wav::chunk("data", data));
}

std::string extensible24File()
{
    std::string data;
    for (int n = 0; n < frames; ++n)
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto value =
                (std::uint32_t)(std::lround(signal().getSample(ch, n) * 32768.0f) * 256);
            data +=
                {(char)(value & 0xff), (char)((value >> 8) & 0xff), (char)((value >> 16) & 0xff)};
        }
    return wav::riff(wav::fmtExtensible(1, 2, rate, 24, 24) + wav::chunk("data", data));
}

// AIFF-C with little-endian samples ('sowt'), as some recorders write it.
std::string aiffcSowtFile()
{
    const auto be16 = [](unsigned v) { return std::string{(char)(v >> 8), (char)(v & 0xff)}; };
    const auto be32 = [&](std::uint32_t v) { return be16(v >> 16) + be16(v & 0xffff); };
    const std::string rate48k("\x40\x0e\xbb\x80\x00\x00\x00\x00\x00\x00", 10);
    const std::string name("\x0bnot swapped", 12); // a Pascal string of even length
    const auto comm = be16(2) + be32(frames) + be16(16) + rate48k + "sowt" + name;
    const auto data = samples();
    const auto chunks = "FVER" + be32(4) + be32(0xa2805140) + "COMM" +
                        be32((std::uint32_t)comm.size()) + comm + "SSND" +
                        be32((std::uint32_t)(8 + data.size())) + be32(0) + be32(0) + data;
    return "FORM" + be32((std::uint32_t)(4 + chunks.size())) + "AIFC" + chunks;
}

std::string juceFile(const char* kind, const juce::AudioBuffer<float>& audio,
                     const ScratchFolder& dir)
{
    const auto file = dir.file("made-by-juce");
    if (juce::String(kind) == "flac")
        writeWithJuce<juce::FlacAudioFormat>(file, audio, rate, 16);
    else
        writeWithJuce<juce::AiffAudioFormat>(file, audio, rate, 16);
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    file.deleteFile();
    return std::string((const char*)block.getData(), block.getSize());
}

struct InputCase
{
    const char* name; // the input's file name: names that lie about the format are on purpose
    std::string bytes;
    int exitCode;
    const char* stderrSays; // "" for nothing at all
    int framesRendered;     // of the input, when it renders; -1: some, fewer than the whole
    const juce::AudioBuffer<float>* source = &signal(); // what the whole file decodes to
};

class RendererInput : public ::testing::Test
{
protected:
    ScratchFolder dir;
};
} // namespace

TEST_F(RendererInput, RendersOnlyTheAudioThatIsThereOrSaysWhyNot)
{
    const auto data = samples();
    const auto longer = sixteenBitNoise(2, 20000, 5);
    // Files made by JUCE's writers, and what JUCE's readers make of them again.
    const auto flac = juceFile("flac", signal(), dir);
    const auto longFlac = juceFile("flac", longer, dir);
    const auto longAiff = juceFile("aiff", longer, dir);
    const auto decodedAs = [&](const std::string& bytes)
    {
        writeBytes(dir.file("whole"), bytes);
        auto audio = decodeWithJuce(dir.file("whole")).audio;
        dir.file("whole").deleteFile();
        return audio;
    };
    const auto flacAudio = decodedAs(flac), longFlacAudio = decodedAs(longFlac),
               longAiffAudio = decodedAs(longAiff);
    auto damagedFlac = longFlac;
    damagedFlac[damagedFlac.size() / 3] ^= 0x5a;

    const InputCase cases[] = {
        {"plain.wav", wav::riff(stereoFmt() + wav::chunk("data", data)), 0, "", frames},
        // Size fields that promise more than the file holds: render what is there, say so.
        {"cut.wav", wav::riff(stereoFmt() + dataClaiming(48000 * 4, samples(1000))), 0,
         "header promises 48000 frames (1.000 s) but the file holds 1000", 1000},
        {"cut-mid-frame.wav",
         wav::riff(stereoFmt() + dataClaiming(frames * 4, samples(1000) + "xyz")), 0, "cut short",
         1000},
        {"cut.aiff", longAiff.substr(0, longAiff.size() / 2), 0, "cut short", -1, &longAiffAudio},
        {"cut.flac", longFlac.substr(0, longFlac.size() / 2), 0, "cut short", -1, &longFlacAudio},
        // The placeholders that writers to a pipe leave: the length comes from the file, quietly.
        {"sox-pipe.wav", wav::riff(stereoFmt() + dataClaiming(0x7ffff000, data), 0x7ffff024), 0, "",
         frames},
        {"ffmpeg-pipe.wav", wav::riff(stereoFmt() + dataClaiming(0xffffffffu, data), 0xffffffffu),
         0, "", frames},
        {"zero-sizes.wav", wav::riff(stereoFmt() + dataClaiming(0, data), 0), 0, "", frames},
        // Legal layouts that are merely unusual.
        {"fmt-after-data.wav", wav::riff(wav::chunk("data", data) + stereoFmt()), 0, "", frames},
        {"odd-chunks.wav",
         wav::riff(wav::chunk("JUNK", "abc") + wav::chunk("LIST", "INFOx") + stereoFmt() +
                   wav::chunk("data", data) + wav::chunk("id3 ", "tag")),
         0, "", frames},
        {"unpadded.wav",
         wav::riff(wav::chunk("JUNK", "abc", false) + stereoFmt() + wav::chunk("data", data)), 0,
         "", frames},
        {"extensible.wav", extensible24File(), 0, "", frames},
        {"big.rf64", rf64File(), 0, "", frames},
        {"double.wav", float64File(), 0, "", frames},
        {"take.aifc", aiffcSowtFile(), 0, "", frames},
        // Names that say nothing or the wrong thing: the content decides.
        {"recording", wav::riff(stereoFmt() + wav::chunk("data", data)), 0, "", frames},
        {"wav-inside.flac", wav::riff(stereoFmt() + wav::chunk("data", data)), 0, "", frames},
        {"flac-inside.wav", flac, 0, "", frames, &flacAudio},
        // Nothing to render, or nothing readable: an error, never silence.
        {"header-only.wav", wav::riff(stereoFmt() + dataClaiming(48000 * 4, "")), 1,
         "holds no audio (its header promises 48000 frames", 0},
        {"empty-data.wav",
         wav::riff(stereoFmt() + wav::chunk("data", "") + wav::chunk("LIST", "more")), 1,
         "holds no audio", 0},
        {"no-format.wav", wav::riff(wav::chunk("data", data)), 1, "no 'fmt ' chunk", 0},
        {"damaged.flac", damagedFlac, 1, "damaged at", 0},
        {"adpcm.wav", wav::riff(wav::fmt(2, 2, rate, 4, 2048) + wav::chunk("data", data)), 1,
         "compressed (ADPCM)", 0},
        {"three.wav", wav::riff(wav::fmt(1, 3, rate, 16, 6) + wav::chunk("data", data)), 1,
         "3 channels", 0},
        {"notes.wav", "not audio at all\n", 1, "not an audio file qim-pitch reads", 0},
        {"empty.wav", "", 1, "is empty", 0},
        {"song.ogg", "OggS" + std::string(60, '\0'), 1, "Ogg", 0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        writeBytes(dir.file(c.name), c.bytes);
        const auto before = snapshot(dir.path());
        const auto r = dir.run({"render", c.name, "out.wav", "--pitch", "5", "--mix", "70"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.stderrSays[0] == 0)
        {
            EXPECT_TRUE(r.err.isEmpty()) << r.err;
        }
        else
        {
            EXPECT_TRUE(r.err.contains(c.stderrSays)) << r.err;
        }
        EXPECT_EQ(r.err.trimEnd().indexOfChar('\n'), -1) << "more than one line: " << r.err;
        EXPECT_TRUE(onlyChanged(before, snapshot(dir.path()),
                                r.exitCode == 0 ? std::vector<std::string>{"out.wav"}
                                                : std::vector<std::string>{}));

        if (c.exitCode == 0 && r.exitCode == 0)
        {
            const auto out = decodeWithJuce(dir.file("out.wav"));
            const auto& source = *c.source;
            const int rendered = out.audio.getNumSamples() - qimtool::tailSamples;
            if (c.framesRendered == -1)
            {
                EXPECT_GT(rendered, 0);
                EXPECT_LT(rendered, source.getNumSamples());
            }
            else
            {
                EXPECT_EQ(rendered, c.framesRendered);
            }
            if (rendered > 0 && rendered <= source.getNumSamples())
            {
                EXPECT_TRUE(sameSamples(
                    out.audio, renderDirectly(firstFrames(source, rendered), 512, 5.0f, 70.0f)));
            }
        }
        dir.file("out.wav").deleteFile();
        dir.file(c.name).deleteFile();
    }
}

TEST_F(RendererInput, InputsThatAreNotFilesAreRefused)
{
    ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0644), 0);
    ASSERT_TRUE(dir.file("folder.wav").createDirectory());
    const auto before = snapshot(dir.path());
    const std::pair<const char*, const char*> cases[] = {{"pipe.wav", "not a regular file"},
                                                         {"folder.wav", "is a directory"},
                                                         {"missing.wav", "not found"}};
    for (const auto& [input, says] : cases)
    {
        const auto r = dir.run({"render", input, "out.wav"});
        EXPECT_EQ(r.exitCode, 1) << input;
        EXPECT_TRUE(r.err.contains(says)) << input << ": " << r.err;
    }
    EXPECT_TRUE(onlyChanged(before, snapshot(dir.path()), {}));
}

// With the mix at 0 and no tail the output is the input as decoded, so every format's samples
// can be held to what JUCE's own readers make of the same file, bit for bit.
TEST_F(RendererInput, DecodesEveryFormatToTheFloatsJuceMakes)
{
    const auto audio = noise(2, 5000, 3, 0.99f);
    struct Format
    {
        const char* name;
        int bits;
    };
    const Format formats[] = {{"wav", 8},   {"wav", 16},  {"wav", 24},  {"wav", 32}, {"aiff", 8},
                              {"aiff", 16}, {"aiff", 24}, {"flac", 16}, {"flac", 24}};
    for (const auto& f : formats)
    {
        const juce::String name = juce::String("in-") + juce::String(f.bits) + "." + f.name;
        SCOPED_TRACE(name);
        const auto file = dir.file(name);
        if (juce::String(f.name) == "wav")
            writeWithJuce<juce::WavAudioFormat>(file, audio, rate, f.bits);
        else if (juce::String(f.name) == "aiff")
            writeWithJuce<juce::AiffAudioFormat>(file, audio, rate, f.bits);
        else
            writeWithJuce<juce::FlacAudioFormat>(file, audio, rate, f.bits);

        const auto r = dir.run({"render", name, "out.wav", "--mix", "0", "--no-tail"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto juceDecoded = decodeWithJuce(file);
        ASSERT_TRUE(juceDecoded.ok);
        EXPECT_TRUE(sameSamples(decodeWithJuce(dir.file("out.wav")).audio, juceDecoded.audio));
    }
}

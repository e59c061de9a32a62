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

// An RF64 file of `fmt` and `data` whose 'ds64' chunk gives the data's size as `dataSize` (the
// true size when 0).
std::string rf64File(const std::string& fmt, const std::string& data, std::uint64_t dataSize = 0)
{
    const auto ds64 = wav::chunk("ds64", wav::u64(4 + 36 + fmt.size() + 8 + data.size()) +
                                             wav::u64(dataSize != 0 ? dataSize : data.size()) +
                                             wav::u64(frames) + wav::u32(0));
    return "RF64" + wav::u32(0xffffffffu) + "WAVE" + ds64 + fmt + dataClaiming(0xffffffffu, data);
}

// 8-bit mono samples: one byte a frame, so that a size in bytes is as many frames.
std::string eightBitMono()
{
    std::string bytes;
    for (int n = 0; n < frames; ++n)
        bytes += (char)(128 + std::lround(signal().getSample(0, n) * 127.0f));
    return bytes;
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

std::string be16(unsigned v)
{
    return {(char)(v >> 8), (char)(v & 0xff)};
}

std::string be32(std::uint32_t v)
{
    return be16(v >> 16) + be16(v & 0xffff);
}

// Stereo 16-bit AIFF at 48 kHz whose 'COMM' counts `commFrames`, with `sound` in its 'SSND' and
// `more` chunks after that; AIFF-C when `compression` (its four-byte type) is given.
std::string aiffFile(std::uint32_t commFrames, const std::string& sound,
                     const std::string& compression = {}, const std::string& more = {})
{
    const std::string rate48k("\x40\x0e\xbb\x80\x00\x00\x00\x00\x00\x00", 10);
    auto comm = be16(2) + be32(commFrames) + be16(16) + rate48k;
    std::string chunks;
    if (!compression.empty())
    {
        comm += compression + std::string("\x0bnot swapped", 12); // a Pascal string, even length
        chunks = "FVER" + be32(4) + be32(0xa2805140);
    }
    chunks += "COMM" + be32((std::uint32_t)comm.size()) + comm + "SSND" +
              be32((std::uint32_t)(8 + sound.size())) + be32(0) + be32(0) + sound + more;
    return "FORM" + be32((std::uint32_t)(4 + chunks.size())) +
           (compression.empty() ? "AIFF" : "AIFC") + chunks;
}

// Big-endian 16-bit samples, for AIFF.
std::string bigEndianSamples(int count)
{
    auto bytes = samples(count);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

// FLAC as JUCE's writer makes it. Its STREAMINFO body starts at byte 8: the total sample count
// is the low 36 bits of bytes 21 to 25, the MD5 signature of the audio bytes 26 to 41.
constexpr size_t flacTotalAt = 21, flacMd5At = 26;

// The same FLAC with no total in STREAMINFO, as an encoder writing to a pipe leaves it.
std::string withoutTotal(std::string flac)
{
    flac[flacTotalAt] = (char)(flac[flacTotalAt] & 0xf0);
    flac.replace(flacTotalAt + 1, 4, std::string(4, '\0'));
    return flac;
}

// A CAF chunk: its type, a 64-bit big-endian size, its body.
std::string cafChunk(const char* type, const std::string& body)
{
    return std::string(type, 4) + be32(0) + be32((std::uint32_t)body.size()) + body;
}

// The 'desc' of little-endian 16-bit PCM at 48 kHz with `channels` channels.
std::string cafDesc(std::uint32_t channels)
{
    const std::string rate48k("\x40\xe7\x70\x00\x00\x00\x00\x00", 8); // 48000.0
    return cafChunk("desc", rate48k + "lpcm" + be32(2) + be32(2 * channels) + be32(1) +
                                be32(channels) + be32(16));
}

// The same FLAC with STREAMINFO's sample rate (20 bits from byte 18) set to `infoRate`: its frames
// still say the rate they were encoded at.
std::string withStreamInfoRate(std::string flac, std::uint32_t infoRate)
{
    flac[18] = (char)(infoRate >> 12);
    flac[19] = (char)(infoRate >> 4);
    flac[20] = (char)(((infoRate & 0xf) << 4) | ((unsigned char)flac[20] & 0x0f));
    return flac;
}

std::string flippedAt(std::string bytes, size_t at)
{
    bytes[at] = (char)(bytes[at] ^ 0x5a);
    return bytes;
}

// Where a FLAC file's frames start: after its metadata blocks.
size_t flacFramesAt(const std::string& flac)
{
    size_t at = 4;
    for (bool last = false; !last && at + 4 <= flac.size();)
    {
        last = (flac[at] & 0x80) != 0;
        at += 4 + (((size_t)(unsigned char)flac[at + 1] << 16) |
                   ((size_t)(unsigned char)flac[at + 2] << 8) | (unsigned char)flac[at + 3]);
    }
    return at;
}

// An ID3v2.4 tag of `size` bytes in all (header included), its body padding.
std::string id3Tag(std::uint32_t size)
{
    const auto body = size - 10;
    return std::string("ID3\x04\x00\x00", 6) + (char)((body >> 21) & 0x7f) +
           (char)((body >> 14) & 0x7f) + (char)((body >> 7) & 0x7f) + (char)(body & 0x7f) +
           std::string(body, '\0');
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
    const auto monoFmt = wav::fmt(1, 1, rate, 8, 1);
    const auto eightBitAudio = decodedAs(wav::riff(monoFmt + wav::chunk("data", eightBitMono())));
    const auto damagedFlac = flippedAt(longFlac, longFlac.size() / 3);
    // A byte inside the last frame (before its checksum) flipped.
    const auto brokenLastFrame = flippedAt(longFlac, longFlac.size() - 10);
    // The frames of a mono FLAC after those of a stereo one: the channel count changes.
    const auto monoFlac = juceFile("flac", sixteenBitNoise(1, 20000, 6), dir);
    const auto joinedFlac = withoutTotal(longFlac) + monoFlac.substr(flacFramesAt(monoFlac));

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
        {"big.rf64", rf64File(stereoFmt(), data), 0, "", frames},
        {"double.wav", float64File(), 0, "", frames},
        // AIFF-C with little-endian samples ('sowt'), as some recorders write it.
        {"take.aifc", aiffFile(frames, samples(), "sowt"), 0, "", frames},
        {"plain.aiff", aiffFile(frames, bigEndianSamples(frames)), 0, "", frames},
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
         "cannot read 'three.wav': it has 3 channels; only mono and stereo", 0},
        {"notes.wav", "not audio at all\n", 1, "not an audio file qim-pitch reads", 0},
        {"empty.wav", "", 1, "is empty", 0},
        {"song.ogg", "OggS" + std::string(60, '\0'), 1, "Ogg", 0},
        // Faults that fuzzing found. A 'ds64' size of 2^63 bytes or more, at a byte a frame, once
        // made a negative length.
        {"huge-ds64.rf64", rf64File(monoFmt, eightBitMono(), 1ull << 63), 0,
         "'huge-ds64.rf64' is cut short: its header promises 9223372036854775808 frames", frames,
         &eightBitAudio},
        {"huger-ds64.rf64", rf64File(monoFmt, eightBitMono(), ~0ull - 1), 0,
         "'huger-ds64.rf64' is cut short: its header promises 18446744073709551614 frames", frames,
         &eightBitAudio},
        // Rates above 10 MHz (here 2^28 Hz) were taken; 0 Hz is refused in the same words.
        {"fast.wav", wav::riff(wav::fmt(1, 2, 1 << 28, 16, 4) + wav::chunk("data", data)), 1,
         "cannot read 'fast.wav': its sample rate (268435456 Hz) is not one qim-pitch renders "
         "(1 Hz to 10 MHz)",
         0},
        {"still.wav", wav::riff(wav::fmt(1, 2, 0, 16, 4) + wav::chunk("data", data)), 1,
         "cannot read 'still.wav': its sample rate (0 Hz) is not one", 0},
        // Bytes of the file in a message are escaped: a newline cannot split the line.
        {"odd-type.aifc", aiffFile(frames, data, std::string("\n\x01\xff ", 4)), 1,
         "its audio is compressed ('\\x0a\\x01\\xff '); qim-pitch reads uncompressed", 0},
        // 'COMM' counts far more frames than 'SSND' holds, and another chunk follows: only the
        // 200 frames of 'SSND' are audio.
        {"counted.aiff", aiffFile(100000, bigEndianSamples(200), {}, "ANNO" + be32(8) + "a remark"),
         0,
         "'counted.aiff' contradicts itself: its 'COMM' chunk counts 100000 frames but its 'SSND' "
         "chunk has room for 200; reading 200 at most",
         200},
        // A FLAC stream that breaks in its last frame (at 16384 samples) is damaged, whether or
        // not STREAMINFO has the total; one that ends inside a frame (here less than 8 KiB into
        // it: see AFlacCutDeepInsideItsLastFrameIsCutShort) is cut short.
        {"broken-end.flac", brokenLastFrame, 1,
         "its audio is damaged at 0.341 s (a frame fails its checksum)", 0},
        {"broken-end-no-total.flac", withoutTotal(brokenLastFrame), 1,
         "its audio is damaged at 0.341 s (a frame fails its checksum)", 0},
        {"cut-no-total.flac", withoutTotal(longFlac.substr(0, longFlac.size() / 2)), 0,
         "'cut-no-total.flac' is cut short: it ends inside a frame; rendering the 8192 frames",
         8192, &longFlacAudio},
        {"joined.flac", joinedFlac, 1,
         "its audio is damaged at 0.417 s (a frame changes the channel count or sample size)", 0},
        {"wrong-md5.flac", flippedAt(longFlac, flacMd5At + 5), 1,
         "its audio does not match the MD5 signature in its header", 0},
        {"tagged.flac", id3Tag(3000) + flac, 0, "", frames, &flacAudio},
        // Frames that say another sample rate than STREAMINFO (a real file said 135158 Hz in
        // STREAMINFO and 8000 Hz in every frame: it played 17 times too fast).
        {"rates-differ.flac", withStreamInfoRate(flac, 135158), 1,
         "its audio is damaged at 0.000 s (a frame's sample rate is 48000 Hz where its header "
         "says 135158 Hz)",
         0},
        // A description given twice that disagrees: read by the one before the audio, said.
        {"second-fmt.wav",
         wav::riff(stereoFmt() + wav::chunk("data", data) + wav::fmt(1, 1, rate, 16, 2)), 0,
         "'second-fmt.wav' describes its audio twice, in two 'fmt ' chunks (2 channels of 16-bit "
         "integers at 48000 Hz before the audio; 1 channel of 16-bit integers at 48000 Hz after "
         "it); reading it by the first",
         frames},
        {"second-desc.caf",
         std::string("caff\x00\x01\x00\x00", 8) + cafDesc(2) +
             cafChunk("data", std::string(4, '\0') + data) + cafDesc(1),
         0,
         "'second-desc.caf' describes its audio twice, in two 'desc' chunks that disagree; "
         "reading it by the first",
         frames},
        {"same-fmt-twice.wav", wav::riff(stereoFmt() + wav::chunk("data", data) + stereoFmt()), 0,
         "", frames},
        {"second-comm.aiff",
         aiffFile(frames, bigEndianSamples(frames), {},
                  "COMM" + be32(18) + be16(1) + be32(2 * frames) + be16(16) +
                      std::string("\x40\x0e\xbb\x80\x00\x00\x00\x00\x00\x00", 10)),
         0,
         "'second-comm.aiff' describes its audio twice, in two 'COMM' chunks (2 channels of "
         "16-bit integers at 48000 Hz, 3000 frames before the audio; 1 channel of 16-bit "
         "integers at 48000 Hz, 6000 frames after it); reading it by the first",
         frames},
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

// With the mix at 0 and no tail the output is the input as decoded, so the samples of the
// formats JUCE's own readers take (WAV, AIFF and FLAC, at every integer depth they write) can be
// held to what those readers make of the same file, bit for bit. The compressed formats are
// held to ffmpeg's decoder (RendererCodecTest.cpp, RendererMp4Test.cpp).
TEST_F(RendererInput, DecodesWavAiffAndFlacToTheFloatsJuceMakes)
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

// A fault found while writing these tests: a FLAC file cut more than 8 KiB into a frame was
// refused as damaged ("lost the frame sync"), because libFLAC, at the end of the bytes inside a
// frame, goes back to just after that frame's sync code and reads 8 KiB from there before it
// reports the lost sync: the file's end is not reached.
TEST_F(RendererInput, AFlacCutDeepInsideItsLastFrameIsCutShort)
{
    const auto audio = sixteenBitNoise(2, 20000, 5);
    const auto flac = juceFile("flac", audio, dir);
    writeBytes(dir.file("whole.flac"), flac);
    const auto whole = decodeWithJuce(dir.file("whole.flac")).audio;
    // The last frame, of 16-bit stereo noise, is some 14 KiB long; 10 bytes of it are missing.
    const std::pair<const char*, std::string> cases[] = {
        {"cut.flac", flac.substr(0, flac.size() - 10)},
        {"cut-no-total.flac", withoutTotal(flac.substr(0, flac.size() - 10))}};
    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE(name);
        writeBytes(dir.file(name), bytes);
        const auto r = dir.run({"render", name, "out.wav", "--mix", "0", "--no-tail"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.err.contains("is cut short")) << r.err;
        EXPECT_TRUE(
            sameSamples(decodeWithJuce(dir.file("out.wav")).audio, firstFrames(whole, 16384)));
    }
}

// The renderer's spectrogram: time labels that never overlap, and memory that does not grow
// with the length of the file.

#include "RendererTestSupport.h"
#include "Sanitizers.h"
#include "Theme.h"
#include "TimeAxis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace qimtest;

TEST(SpectrogramTimeAxis, LabelsNeverOverlapAtAnyLength)
{
    const auto font = qim::ui::monoFont(10.0f, true);
    for (const int width : {520, 160})
        for (const double seconds :
             {0.02, 0.5, 1.0, 3.5, 9.99, 59.9, 61.0, 600.0, 3599.0, 3601.0, 36000.0, 400000.0})
        {
            SCOPED_TRACE(juce::String(seconds) + " s over " + juce::String(width) + " px");
            const auto ticks = qimtool::timeTicks(seconds, width, font);
            ASSERT_GE(ticks.size(), 2u);
            EXPECT_EQ(ticks.front().x, 0);
            EXPECT_LE(ticks.back().x, width - 1);
            for (size_t i = 1; i < ticks.size(); ++i)
            {
                const float room = (float)(ticks[i].x - ticks[i - 1].x);
                const float halves = (font.getStringWidthFloat(ticks[i - 1].label) +
                                      font.getStringWidthFloat(ticks[i].label)) /
                                     2.0f;
                EXPECT_GE(room, halves + qimtool::timeLabelGap)
                    << ticks[i - 1].label << " | " << ticks[i].label;
                EXPECT_NE(ticks[i].label, ticks[i - 1].label);
                EXPECT_GT(ticks[i].seconds, ticks[i - 1].seconds);
            }
        }
    // Long files read in minutes and hours.
    EXPECT_EQ(qimtool::timeTicks(600.0, 520, font)[1]
                  .label.fromFirstOccurrenceOf(":", false, false)
                  .length(),
              2);
    EXPECT_EQ(qimtool::timeAxisCaption(7200.0), "time (h:mm:ss)");
}

// An hour of stereo 48 kHz audio: the renderer streams it, spectrogram included. The input is a
// sparse file (a header, then silence the file system does not store) and the audio goes into a
// null device of the test's own, so the test costs neither disk nor much time.
TEST(SpectrogramMemory, AnHourOfStereoStaysWellUnder150MB)
{
    if (QIM_SANITIZED)
        GTEST_SKIP() << "a sanitizer's shadow memory and quarantine make the resident set larger";
    ScratchFolder dir;
    const std::int64_t frames = 48000LL * 3600;
    const auto data = (std::uint32_t)(frames * 4);
    writeBytes(
        dir.file("hour.wav"),
        wav::riff(wav::fmt(1, 2, 48000, 16, 4) + "data" + wav::u32(data), 36 + (std::int64_t)data));
    ASSERT_EQ(truncate((dir / "hour.wav").c_str(), 44 + (off_t)data), 0);
    ASSERT_EQ(mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);

    const auto r =
        dir.run({"render", "hour.wav", "null", "--pitch", "7", "--spectrogram", "hour.png"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::printf("spectrogram of 60 min stereo 48 kHz: peak resident memory %.1f MB\n",
                (double)r.peakMemoryKb / 1024.0);
    EXPECT_LT(r.peakMemoryKb, 150 * 1024);
    const auto picture = juce::ImageFileFormat::loadFrom(dir.file("hour.png"));
    EXPECT_GT(picture.getWidth(), 800);
}

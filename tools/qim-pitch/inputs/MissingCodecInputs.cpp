// The readers of a build without a codec library (see tools/CMakeLists.txt): the format is still
// recognised by its first bytes, and refused in one line that says why.

#include "Readers.h"

namespace qimtool
{
namespace
{
[[maybe_unused]] [[noreturn]] void refuseWithout(ByteSource& input, const char* format,
                                                 const char* library)
{
    refuse(input, juce::String("it is ") + format +
                      ", which this build of qim-pitch does not read "
                      "(it was built without " +
                      library + ")");
}
} // namespace

#if !QIM_WITH_FLAC
std::unique_ptr<AudioInput> openFlacInput(std::unique_ptr<ByteSource> input)
{
    refuseWithout(*input, "FLAC", "libFLAC");
}
#endif

#if !QIM_WITH_MPG123
std::unique_ptr<AudioInput> openMpegInput(std::unique_ptr<ByteSource> input)
{
    refuseWithout(*input, "MP3 (MPEG audio)", "libmpg123");
}
#endif

#if !QIM_WITH_SNDFILE
std::unique_ptr<AudioInput> openSndfileInput(std::unique_ptr<ByteSource> input)
{
    refuseWithout(*input, "Ogg, Opus or a compressed CAF", "libsndfile");
}
#endif
#if !QIM_WITH_AVFORMAT
std::unique_ptr<AudioInput> openMp4Input(std::unique_ptr<ByteSource> input)
{
    refuseWithout(*input, "MP4 audio (M4A)", "FFmpeg's libavformat and libavcodec");
}
#endif
} // namespace qimtool

#pragma once

// The M4A reader and writer call FFmpeg through `ffmpeg()` (only they include this: only they
// are built with FFmpeg). On Linux, FFmpeg's shared libraries are opened the first time an M4A
// is read or written, not when qim-pitch starts: with the hundred-odd libraries they bring in,
// loading them takes longer than rendering a short file, and every command that never meets an
// M4A would pay for it. Where FFmpeg is linked in (QIM_FFMPEG_LINKED: the static FFmpeg that
// scripts/libraries builds for Windows, only the MP4 parts) there is nothing to load: the
// pointers are the functions themselves.

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include "Failure.h"

#if !QIM_FFMPEG_LINKED
#include <dlfcn.h>
#endif

// Every FFmpeg function qim-pitch calls, by the library that has it.
#define QIM_FFMPEG_AVUTIL(X)                                                                       \
    X(av_channel_layout_copy)                                                                      \
    X(av_channel_layout_default)                                                                   \
    X(av_dict_free)                                                                                \
    X(av_dict_get)                                                                                 \
    X(av_dict_set_int)                                                                             \
    X(av_frame_alloc)                                                                              \
    X(av_frame_free)                                                                               \
    X(av_frame_get_buffer)                                                                         \
    X(av_frame_unref)                                                                              \
    X(av_free)                                                                                     \
    X(av_freep)                                                                                    \
    X(av_get_packed_sample_fmt)                                                                    \
    X(av_get_sample_fmt_name)                                                                      \
    X(av_log_set_level)                                                                            \
    X(av_malloc)                                                                                   \
    X(av_max_alloc)                                                                                \
    X(av_rescale_q)                                                                                \
    X(av_sample_fmt_is_planar)                                                                     \
    X(av_strerror)
#define QIM_FFMPEG_AVCODEC(X)                                                                      \
    X(av_packet_alloc)                                                                             \
    X(av_packet_free)                                                                              \
    X(av_packet_get_side_data)                                                                     \
    X(av_packet_rescale_ts)                                                                        \
    X(av_packet_unref)                                                                             \
    X(avcodec_alloc_context3)                                                                      \
    X(avcodec_descriptor_get)                                                                      \
    X(avcodec_find_decoder)                                                                        \
    X(avcodec_find_encoder)                                                                        \
    X(avcodec_free_context)                                                                        \
    X(avcodec_open2)                                                                               \
    X(avcodec_parameters_from_context)                                                             \
    X(avcodec_parameters_to_context)                                                               \
    X(avcodec_receive_frame)                                                                       \
    X(avcodec_receive_packet)                                                                      \
    X(avcodec_send_frame)                                                                          \
    X(avcodec_send_packet)
#define QIM_FFMPEG_AVFORMAT(X)                                                                     \
    X(av_find_input_format)                                                                        \
    X(av_interleaved_write_frame)                                                                  \
    X(av_read_frame)                                                                               \
    X(av_write_trailer)                                                                            \
    X(avformat_alloc_context)                                                                      \
    X(avformat_alloc_output_context2)                                                              \
    X(avformat_close_input)                                                                        \
    X(avformat_free_context)                                                                       \
    X(avformat_index_get_entries_count)                                                            \
    X(avformat_index_get_entry)                                                                    \
    X(avformat_new_stream)                                                                         \
    X(avformat_open_input)                                                                         \
    X(avformat_write_header)                                                                       \
    X(avio_alloc_context)                                                                          \
    X(avio_context_free)                                                                           \
    X(avio_flush)

namespace qimtool
{
struct FfmpegLibraries
{
#define QIM_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
    QIM_FFMPEG_AVUTIL(QIM_FFMPEG_POINTER)
    QIM_FFMPEG_AVCODEC(QIM_FFMPEG_POINTER)
    QIM_FFMPEG_AVFORMAT(QIM_FFMPEG_POINTER)
#undef QIM_FFMPEG_POINTER

    // The libraries of the major versions the headers describe (their functions' types are the
    // headers'). Throws Failure naming what is missing.
    static FfmpegLibraries load()
    {
        FfmpegLibraries libraries;
#if QIM_FFMPEG_LINKED
#define QIM_FFMPEG_TAKE(name) libraries.name = &::name;
        QIM_FFMPEG_AVUTIL(QIM_FFMPEG_TAKE)
        QIM_FFMPEG_AVCODEC(QIM_FFMPEG_TAKE)
        QIM_FFMPEG_AVFORMAT(QIM_FFMPEG_TAKE)
#undef QIM_FFMPEG_TAKE
#else
        // Kept open for the life of the process.
        void* const avutil = open("libavutil.so." + juce::String(LIBAVUTIL_VERSION_MAJOR));
        void* const avcodec = open("libavcodec.so." + juce::String(LIBAVCODEC_VERSION_MAJOR));
        void* const avformat = open("libavformat.so." + juce::String(LIBAVFORMAT_VERSION_MAJOR));
#define QIM_FFMPEG_FIND(library, name) find(library, #name, libraries.name);
#define QIM_FFMPEG_FIND_AVUTIL(name) QIM_FFMPEG_FIND(avutil, name)
#define QIM_FFMPEG_FIND_AVCODEC(name) QIM_FFMPEG_FIND(avcodec, name)
#define QIM_FFMPEG_FIND_AVFORMAT(name) QIM_FFMPEG_FIND(avformat, name)
        QIM_FFMPEG_AVUTIL(QIM_FFMPEG_FIND_AVUTIL)
        QIM_FFMPEG_AVCODEC(QIM_FFMPEG_FIND_AVCODEC)
        QIM_FFMPEG_AVFORMAT(QIM_FFMPEG_FIND_AVFORMAT)
#undef QIM_FFMPEG_FIND_AVFORMAT
#undef QIM_FFMPEG_FIND_AVCODEC
#undef QIM_FFMPEG_FIND_AVUTIL
#undef QIM_FFMPEG_FIND
#endif
        // A few damaged bytes of a box's count would otherwise have FFmpeg allocate up to 4 GB
        // for a file of a few kilobytes (found by the fuzz target). Real files stay far below:
        // a day of 48 kHz AAC has a sample table of about 100 MB, and the muxer's own table
        // reaches 512 MB only after some 50 hours of 48 kHz audio written as one file.
        libraries.av_max_alloc(maxAllocation);
        return libraries;
    }

    static constexpr size_t maxAllocation = size_t{512} << 20;

private:
#if !QIM_FFMPEG_LINKED
    static void* open(const juce::String& soname)
    {
        void* const library = dlopen(soname.toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            fail("FFmpeg's " + soname + ", which M4A needs, cannot be loaded (" +
                 juce::String(dlerror()) + ")");
        return library;
    }

    template <typename Function> static void find(void* library, const char* name, Function& to)
    {
        to = reinterpret_cast<Function>(dlsym(library, name));
        if (to == nullptr)
            fail("FFmpeg's libraries lack " + juce::String(name) + ", which M4A needs");
    }
#endif
};

// Loaded once, by the first caller (thread-safe); a failure is thrown to every caller. The M4A
// reader and writer call it before they make any of FFmpeg's objects, whose owners free them
// through it in destructors, which must not throw.
inline const FfmpegLibraries& ffmpeg()
{
    static const FfmpegLibraries libraries = FfmpegLibraries::load();
    return libraries;
}
} // namespace qimtool

/*
 * Writes output to a hidden, randomly named sibling of the target and renames it over the target
 * only on commit. openStream records the temporary path in a fixed buffer and installs SIGINT,
 * SIGTERM and SIGHUP handlers that unlink it and exit with status 128 plus the signal number.
 * commit and the destructor clear that path again, and the destructor deletes the temporary unless
 * commit succeeded. writePng shows the order the class needs: open, write, release the stream,
 * then commit.
 */
#include "SafeOutputFile.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace qimtool
{
namespace
{
// The temporary file in progress, removed if the process is interrupted. Only async-signal
// safe calls are made from the handler.
char pendingPath[4096] = {};

void removePendingAndExit(int signalNumber)
{
    if (pendingPath[0] != 0)
        unlink(pendingPath);
    _exit(128 + signalNumber);
}

void watchForInterruption(const juce::File& file)
{
    // The copy is limited to size-1 bytes, so the last byte of the zero-initialised buffer stays 0
    // and the path stays terminated even when a longer one is cut short.
    std::strncpy(pendingPath, file.getFullPathName().toRawUTF8(), sizeof(pendingPath) - 1);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        std::signal(s, removePendingAndExit);
}

void stopWatching()
{
    // Clearing the first byte is enough, because the handler tests only pendingPath[0] before
    // unlinking.
    pendingPath[0] = 0;
}
} // namespace

SafeOutputFile::SafeOutputFile(const juce::File& targetFile)
    : target(targetFile),
      temporary(target.getSiblingFile("." + target.getFileName() + ".part-" +
                                      juce::String::toHexString(juce::Random().nextInt64())))
{
}

SafeOutputFile::~SafeOutputFile()
{
    if (!committed)
        temporary.deleteFile();
    stopWatching();
}

std::unique_ptr<juce::FileOutputStream> SafeOutputFile::openStream()
{
    watchForInterruption(temporary);
    auto stream = std::make_unique<juce::FileOutputStream>(temporary);
    if (!stream->openedOk())
        return nullptr;
    return stream;
}

bool SafeOutputFile::commit()
{
    // The temporary sits in the target's directory, so this rename replaces any existing target in
    // one step.
    committed = std::rename(temporary.getFullPathName().toRawUTF8(),
                            target.getFullPathName().toRawUTF8()) == 0;
    stopWatching();
    return committed;
}

juce::String writePng(const juce::Image& image, const juce::File& png)
{
    SafeOutputFile file(png);
    auto stream = file.openStream();
    juce::PNGImageFormat format;
    if (stream == nullptr || !format.writeImageToStream(image, *stream))
        return "cannot write " + png.getFullPathName();
    // The stream is destroyed here so the file is closed before it is renamed.
    stream.reset();
    if (!file.commit())
        return "cannot write " + png.getFullPathName();
    return {};
}
} // namespace qimtool

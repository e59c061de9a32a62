/*
 * Holds each help text as one raw string literal, declared inline so that every file including
 * this header shares one definition. ManualPage.cpp takes each text apart by its shape: the first
 * line is the usage line, of which it drops the first seven characters ("usage: "), and everything
 * after the first blank line is the body. Each text must therefore begin with "usage: " and keep a
 * blank line after its usage block. Backslashes stay literal in raw strings; the manual page
 * escapes them, along with hyphens and any line that begins with '.' or '\''.
 */
#pragma once

// What 'qim-pitch --help' and 'qim-pitch COMMAND --help' print; the manual page is made from
// the same texts.

namespace qimtool::help
{
// The manual page uses only this text's body, under DESCRIPTION, and leaves out its usage line.
// The SYNOPSIS is built from the four command texts plus a fixed "qim-pitch --help | --version"
// line, so a new command needs a text of its own here and an entry in ManualPage.cpp's lists.
inline const char* const main = R"(usage: qim-pitch COMMAND [ARGS]

Renders audio through the QIM PITCH pitch shifter.

commands:
  render IN OUT [options]   shift the pitch of an audio file
  render IN... --out-dir DIR [options]
                            shift the pitch of many files and folders, on every core
  programs                  list the factory programs
  editor PNG [options]      draw the plug-in's editor into a PNG
  demo FOLDER [--plugin B]  render a generated signal through every program

'qim-pitch COMMAND --help' describes each command; 'qim-pitch --version' tells the version.

exit status: 0 when the command did its work, 1 when it could not (the line it printed says
why; no partial regular file is left behind, though a FIFO or device may have received part),
2 for a mistake in the command itself.
)";

// Its usage block holds two lines before the first blank line, so body() begins at "Reads IN";
// usage() takes the first of the two lines. The "\xNN" is literally a backslash, x, N, N in this
// raw string, which --help prints as written and the manual page escapes. The option lines start
// with spaces, so none of them is read as a troff request.
inline const char* const render = R"(usage: qim-pitch render IN OUT [options]
       qim-pitch render IN... --out-dir DIR [options]

Reads IN and writes OUT at the input's sample rate, 2048 samples longer than the input so that
the shifted signal is not cut off. IN is recognised from its content, not its name: WAV (PCM,
float, extensible, RF64, BW64), Wave64, AIFF, AIFF-C, CAF, FLAC, MP3, Ogg Vorbis, Opus or
M4A (AAC or Apple Lossless in .m4a, .mp4, .m4b, .mov), mono or stereo. OUT's extension chooses
its format:
  .wav (or none)   32-bit float WAV
  .flac            24-bit FLAC
  .aif, .aiff      24-bit AIFF
  .mp3             MP3, variable bit rate (LAME V2 at the default quality)
  .ogg, .oga       Ogg Vorbis (quality 8 at the default)
  .opus            Opus (160 kbit/s stereo at the default quality)
  .m4a             AAC-LC in MP4 (160 kbit/s stereo at the default quality)
A regular OUT appears (or is replaced, keeping its permissions) only when the render succeeded;
a FIFO or device is written into directly. Only audio that is really in IN is rendered: a
header that promises more gets a warning, and a damaged file is refused. IN '-' is standard
input (read to its end, then rendered); OUT '-' is standard output (WAV unless --format says
otherwise); a terminal is refused for either.

With --out-dir, every IN is a file or a folder, and each output is written under DIR: a file's
under its own name, a folder's tree mirrored (folders are read recursively; a file in them is
audio when its content is, whatever its name; hidden files and folders and files that are not
audio are skipped and listed; a file named as audio that is not, and anything that cannot be
read, is a failure). Names are kept byte for byte and shown with \xNN for bytes that are not
text. Each output keeps its input's name and format (Wave64,
CAF and other formats qim-pitch does not write become .wav, .mp4, .m4b and .mov become .m4a)
unless --format says otherwise.
Before anything is written, every output is checked: two inputs that would write the same
output (a.wav and a.flac with --format wav, or names differing only in letter case where the
file system ignores it) are refused with both names, no path the batch creates (outputs,
pictures, their folders, the report) may be another's file or folder, no output may be an
input, and an existing output is refused unless --overwrite or --skip-existing (without
--overwrite, a file that appears at an output's name meanwhile is never replaced). Files are rendered in
parallel, each exactly as a single render of it; a file that fails is reported and the rest go
on. Ctrl-C removes the files in progress and keeps the finished ones; the same command with
--skip-existing then renders the rest. Exit status 0 when every file rendered, 1 when any
failed, 2 for a mistake in the command.

options (--name value or --name=value; '--' ends the options):
  --program NAME|NUMBER  start from a factory program (see 'qim-pitch programs')
  --pitch SEMITONES      -24 to 24, in 0.1 steps (applied after --program)
  --mix PERCENT          0 to 100, in 0.1 steps (applied after --program)
  --bypass               switch the plug-in's bypass on
  --block N              process in blocks of N samples (default 512, 1 to 65536)
  --quality Q            0 (smallest) to 10 (best) for .mp3, .ogg, .opus and .m4a (default 8)
  --plugin PATH.vst3     load this VST3 bundle as a host would, instead of the built-in
                         processor; both give identical samples
  --no-tail              keep the input's length
  --spectrogram PNG      also draw input and output spectrograms side by side (with
                         --out-dir: a folder, one OUTPUT.png per file, mirrored)
  --format FORMAT        wav, flac, aiff, mp3, ogg, opus or m4a: for OUT '-' and --out-dir
  --quiet                no progress line (and, with --out-dir, no summary: only failures)

options for --out-dir:
  --jobs N               files rendered at once (default: the cores this process may use,
                         1 to 64); memory grows with N, not with the files or their length
  --files-from LIST      also render the files and folders named in LIST ('-': standard
                         input), one a line or NUL-separated (find -print0); each is mirrored
                         under DIR by its path as written
  --overwrite            replace existing outputs
  --skip-existing        keep existing outputs and render the rest (resumes a batch)
  --fail-fast            start no more files after the first failure
  --report FILE          one JSON object a line per file: input, output, status (rendered,
                         skipped, failed, interrupted, not started), message, frames, seconds
  --shard K/N            render only the K-th of N parts of the batch (1 <= K <= N): the same
                         part on every machine given the same inputs; the N parts together are
                         the whole batch
)";

// One usage line, then the blank line that usage() and body() expect. The indented option lines
// stay plain text on the manual page, where each hyphen in "--program" and the rest is escaped as
// \-.
inline const char* const editor = R"(usage: qim-pitch editor PNG [options]

Draws the plug-in's editor (430 x 400) into PNG, without a host or a display.

options:
  --program NAME|NUMBER  the program to show
  --pitch SEMITONES, --mix PERCENT, --bypass   as for 'render'
  --level PEAK           show this linear peak on both meters (default 0.5)
)";

// The shortest text: body() leaves only the single description line. Because the text already ends
// in a newline, verbatim adds none before closing the preformatted block.
inline const char* const programs = R"(usage: qim-pitch programs

Lists the factory programs with their pitch and mix.
)";

// Apart from troff escapes for backslashes and hyphens, the manual page prints this body
// unchanged, so the wording here is what both --help and the page show.
inline const char* const demo = R"(usage: qim-pitch demo FOLDER [--plugin PATH.vst3]

Writes a generated test signal (a 440 Hz tone, then a C major chord) to FOLDER/input.wav,
renders it through every factory program (through the VST3 bundle with --plugin), writes
each output WAV and spectrogram and the editor picture, and prints a table of program,
pitch, mix, input and output peaks and dominant frequencies. Missing folders of FOLDER are
made; a second run replaces the demo's own files.
)";

// For the manual page only: what the --help texts leave to it.
inline const char* const examples = R"(qim-pitch render song.wav song-up.wav --pitch 12
qim-pitch render vocal.flac double.mp3 --program Detune --quality 6
qim-pitch render take.mp3 lower.opus --pitch=-5 --mix=40 --spectrogram take.png
qim-pitch render in.aiff out.wav --plugin /usr/lib/vst3/"QIM PITCH.vst3"
qim-pitch render --pitch 5 -- -take1.wav up.wav
qim-pitch programs
qim-pitch demo ~/qim-demo
)";
} // namespace qimtool::help

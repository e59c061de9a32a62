// The Windows build (scripts/build-windows.sh), run under Wine and held to this Linux build: the
// same samples bit for bit, what a host sees, state both ways, the renderer's files under
// Windows' rules, the editor's picture, the Standalone app, and nothing but Windows' own DLLs.

#include "CommandRun.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "X11Windows.h"

namespace
{
using qimtest::CommandResult;
using qimtest::runCommand;

const juce::File windowsTree{QIM_WINDOWS_BUILD_DIR};
const juce::File linuxBundle{QIM_VST3_BUNDLE_PATH};

juce::String firstLine(const juce::File& file)
{
    return file.loadFileAsString().upToFirstOccurrenceOf("\n", false, false).trim();
}

juce::File windowsBundle()
{
    return juce::File(firstLine(windowsTree.getChildFile("vst3-bundle-path.txt")));
}

juce::File windowsRenderer()
{
    return windowsTree.getChildFile("tools/qim-pitch.exe");
}

juce::File windowsApp()
{
    return juce::File(firstLine(windowsTree.getChildFile("standalone-path.txt")));
}

juce::File windowsTrace()
{
    return windowsTree.getChildFile("tests/windows/qim-platform-trace.exe");
}

juce::File windowsModule()
{
    return windowsBundle().getChildFile("Contents/x86_64-win/" + windowsBundle().getFileName());
}

class WindowsBuild : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // A Wine prefix of the tests' own, made once per build tree; Wine's messages off.
        setenv("WINEPREFIX", QIM_WINE_PREFIX, 1);
        setenv("WINEDEBUG", "-all", 1);
        setenv("WINEDLLOVERRIDES", "winemenubuilder.exe=d;mscoree=d;mshtml=d", 1);
        // The prefix is made before the programs run (Wine says so on its first run); nothing of
        // it gets the test's pipes, as the services Wine starts outlive the command for a while.
        runCommand({"sh", "-c", "/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 </dev/null"});
    }

    void SetUp() override
    {
        ASSERT_TRUE(windowsRenderer().existsAsFile() && windowsModule().existsAsFile())
            << "the Windows build is missing from " << windowsTree.getFullPathName()
            << ": scripts/build-windows.sh makes it (scripts/test.sh runs it)";
        ASSERT_TRUE(folder.createDirectory());
    }

    void TearDown() override
    {
        if (!keepFolder)
            folder.deleteRecursively();
    }

    static CommandResult wine(const juce::File& program, const juce::StringArray& arguments,
                              int timeoutMs = 180000)
    {
        juce::StringArray command{"/usr/lib/wine/wine64", program.getFullPathName()};
        command.addArray(arguments);
        return underWine(command, timeoutMs);
    }

    // Runs a command that starts Wine. The services Wine starts for a program (winedevice.exe
    // among them) inherit its output and outlive it by 10 s or more, so the output goes to a
    // file, read once the command itself has ended, rather than to a pipe whose end would wait
    // for them.
    static CommandResult underWine(const juce::StringArray& command, int timeoutMs = 180000)
    {
        juce::TemporaryFile outputFile("wine-output");
        juce::StringArray redirected{"sh", "-c", "out=$1; shift; exec \"$@\" >\"$out\" 2>&1", "sh",
                                     outputFile.getFile().getFullPathName()};
        redirected.addArray(command);
        auto result = runCommand(redirected, timeoutMs);
        result.output = outputFile.getFile().loadFileAsString() + result.output;
        // Windows' text-mode line ends, and Wine's own notes about its prefix, are not the
        // program's output.
        juce::StringArray lines;
        for (const auto& line : juce::StringArray::fromLines(result.output.removeCharacters("\r")))
            if (!line.startsWith("wine: "))
                lines.add(line);
        result.output = lines.joinIntoString("\n");
        return result;
    }

    juce::File folder = juce::File::createTempFile("windows-build");
    bool keepFolder = false;
};

//==============================================================================
// What the binaries import: Windows' own DLLs only (the GCC, C++ and thread runtimes are linked
// in).

TEST_F(WindowsBuild, BinariesImportOnlyWindowsOwnDlls)
{
    const std::set<juce::String> windowsDlls{
        "advapi32.dll", "comdlg32.dll", "crypt32.dll",  "d2d1.dll",     "d3d11.dll",   "dwrite.dll",
        "dxgi.dll",     "gdi32.dll",    "imm32.dll",    "kernel32.dll", "msvcrt.dll",  "ole32.dll",
        "oleaut32.dll", "opengl32.dll", "rpcrt4.dll",   "shell32.dll",  "shlwapi.dll", "user32.dll",
        "version.dll",  "wininet.dll",  "winmm.dll",    "ws2_32.dll",   "wsock32.dll", "dwmapi.dll",
        "comctl32.dll", "uxtheme.dll",  "setupapi.dll", "shcore.dll",   "bcrypt.dll"};
    for (const auto& binary : {windowsModule(), windowsApp(), windowsRenderer()})
    {
        const auto dump =
            runCommand({"x86_64-w64-mingw32-objdump", "-p", binary.getFullPathName()});
        ASSERT_EQ(dump.exitCode, 0) << dump.output;
        int imports = 0;
        for (const auto& line : juce::StringArray::fromLines(dump.output))
            if (line.trim().startsWith("DLL Name:"))
            {
                const auto dll = line.fromFirstOccurrenceOf(":", false, false).trim().toLowerCase();
                EXPECT_TRUE(windowsDlls.count(dll) == 1) << binary.getFileName() << " imports "
                                                         << dll << ", which Windows does not have";
                ++imports;
            }
        EXPECT_GT(imports, 0) << binary.getFileName();
        if (binary == windowsModule())
        {
            for (const char* entry : {"GetPluginFactory", "InitDll", "ExitDll"})
                EXPECT_TRUE(dump.output.contains(entry)) << "the module does not export " << entry;
        }
    }
}

//==============================================================================
// The same samples and the same host view: each build's trace (tests/platform) line for line.

TEST_F(WindowsBuild, EveryScenarioRendersTheSameSamplesAsOnLinux)
{
    const auto onLinux = runCommand({QIM_PLATFORM_TRACE, "render", linuxBundle.getFullPathName()});
    const auto onWindows = wine(windowsTrace(), {"render", windowsBundle().getFullPathName()});
    ASSERT_EQ(onLinux.exitCode, 0) << onLinux.output;
    ASSERT_EQ(onWindows.exitCode, 0) << onWindows.output;
    EXPECT_EQ(onWindows.output, onLinux.output);

    const auto lines = juce::StringArray::fromLines(onWindows.output.trim());
    int scenarios = 0;
    for (const auto& line : lines)
        if (line.startsWith("scenario "))
        {
            ++scenarios;
            const auto builtIn = line.fromFirstOccurrenceOf("built-in=", false, false)
                                     .upToFirstOccurrenceOf(" ", false, false);
            EXPECT_EQ(line.fromFirstOccurrenceOf("bundle=", false, false), builtIn)
                << "the Windows bundle differs from the processor built into the trace: " << line;
        }
    EXPECT_GT(scenarios, 20);

    // The fastest paths really run under Wine: the eight-lane passes and the FMA cosines where
    // the processor has them (what the trace checks the other paths against).
    const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    const bool fma = __builtin_cpu_supports("fma") != 0;
    EXPECT_EQ(lines[0], juce::String("paths cosine=") + (avx2 && fma ? "vectorFma" : "vectorSse2") +
                            " avx2=" + (avx2 ? "1" : "0"));
}

TEST_F(WindowsBuild, AHostSeesTheSameClassesParametersAndPrograms)
{
    const auto onLinux = runCommand({QIM_PLATFORM_TRACE, "host", linuxBundle.getFullPathName()});
    const auto onWindows = wine(windowsTrace(), {"host", windowsBundle().getFullPathName()});
    ASSERT_EQ(onLinux.exitCode, 0) << onLinux.output;
    ASSERT_EQ(onWindows.exitCode, 0) << onWindows.output;
    EXPECT_EQ(onWindows.output, onLinux.output);
    for (const char* expected :
         {"class 0 id=ABCDEF019182FAEB51696D6B4B7A3477 category=\"Audio Module Class\"",
          "class 2 id=ABCDEF01C0DEF00D51696D6B4B7A3477 category=\"Plugin Compatibility Class\"",
          "parameter \"Pitch\"", "parameter \"Mix\"", "parameter \"Bypass\"",
          "program 4 \"Detune\""})
        EXPECT_TRUE(onWindows.output.contains(expected)) << expected << "\n" << onWindows.output;
}

TEST_F(WindowsBuild, StateSavedOnLinuxRestoresOnWindowsAndBackByteForByte)
{
    const auto first = folder.getChildFile("linux.state"),
               second = folder.getChildFile("windows.state"),
               third = folder.getChildFile("linux-again.state");
    const auto made = runCommand(
        {QIM_PLATFORM_TRACE, "state", linuxBundle.getFullPathName(), "-", first.getFullPathName()});
    const auto onWindows =
        wine(windowsTrace(), {"state", windowsBundle().getFullPathName(), first.getFullPathName(),
                              second.getFullPathName()});
    const auto back = runCommand({QIM_PLATFORM_TRACE, "state", linuxBundle.getFullPathName(),
                                  second.getFullPathName(), third.getFullPathName()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    ASSERT_EQ(onWindows.exitCode, 0) << onWindows.output;
    ASSERT_EQ(back.exitCode, 0) << back.output;

    EXPECT_EQ(made.output.trim(), "pitch=-5.5 mix=70 bypass=0");
    EXPECT_EQ(onWindows.output, made.output);
    EXPECT_EQ(back.output, made.output);
    juce::MemoryBlock a, b, c;
    ASSERT_TRUE(first.loadFileAsData(a) && second.loadFileAsData(b) && third.loadFileAsData(c));
    EXPECT_GT(a.getSize(), 0u);
    EXPECT_TRUE(a == b) << "the state Windows saves differs from the one it restored";
    EXPECT_TRUE(a == c);
}

//==============================================================================
// The renderer: the same files, and Windows' rules for names.

struct RenderCase
{
    const char* name;
    const char* soxInput; // sox's options for the input: rate, channels, bits
    const char* output;
    juce::StringArray options;
};

TEST_F(WindowsBuild, RendererWritesTheSameFilesAsOnLinux)
{
    const RenderCase cases[] = {
        {"stereo 48 kHz float, Octave Up",
         "-r 48000 -c 2 -e floating-point -b 32",
         "out.wav",
         {"--program", "1"}},
        {"mono 44.1 kHz 16-bit, pitch and mix",
         "-r 44100 -c 1 -b 16",
         "out.wav",
         {"--pitch", "-7.3", "--mix", "40", "--block", "333"}},
        {"stereo 96 kHz 24-bit to AIFF, no tail",
         "-r 96000 -c 2 -b 24",
         "out.aiff",
         {"--pitch", "19.5", "--no-tail"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto input = folder.getChildFile("in.wav");
        juce::StringArray sox{"sox", "-n"};
        sox.addTokens(c.soxInput, false);
        sox.addArray({input.getFullPathName(), "synth", "1.5", "sine", "200-3000", "gain", "-4"});
        ASSERT_EQ(runCommand(sox).exitCode, 0);

        const auto linuxOut = folder.getChildFile(juce::String("linux-") + c.output);
        const auto windowsOut = folder.getChildFile(juce::String("windows-") + c.output);
        juce::StringArray linuxRun{QIM_PITCH_EXE,
                                   "render",
                                   input.getFullPathName(),
                                   linuxOut.getFullPathName(),
                                   "--plugin",
                                   linuxBundle.getFullPathName()};
        linuxRun.addArray(c.options);
        juce::StringArray windowsRun{"render", input.getFullPathName(),
                                     windowsOut.getFullPathName(), "--plugin",
                                     windowsBundle().getFullPathName()};
        windowsRun.addArray(c.options);
        const auto onLinux = runCommand(linuxRun);
        const auto onWindows = wine(windowsRenderer(), windowsRun);
        ASSERT_EQ(onLinux.exitCode, 0) << onLinux.output;
        ASSERT_EQ(onWindows.exitCode, 0) << onWindows.output;
        EXPECT_EQ(onWindows.output, onLinux.output);
        juce::MemoryBlock a, b;
        ASSERT_TRUE(linuxOut.loadFileAsData(a) && windowsOut.loadFileAsData(b));
        EXPECT_TRUE(a == b) << "the Windows renderer's file differs from the Linux one";
    }
}

// A batch on Windows: the same files as the Linux batch, names that differ only in case
// refused as one output (Windows ignores case), and standard input and output through pipes.
TEST_F(WindowsBuild, BatchesAndPipesWriteTheSameFilesAsOnLinux)
{
    const auto library = folder.getChildFile("Library");
    ASSERT_TRUE(library.getChildFile("Drums").createDirectory());
    for (const auto& [name, sox] :
         {std::pair<const char*, const char*>{"Kick.wav", "-r 48000 -c 2 -b 16"},
          {"Drums/hat.aiff", "-r 44100 -c 1 -b 24"},
          {"Drums/pad.wav", "-r 96000 -c 2 -e floating-point -b 32"}})
    {
        juce::StringArray command{"sox", "-n"};
        command.addTokens(sox, false);
        command.addArray(
            {library.getChildFile(name).getFullPathName(), "synth", "0.7", "sine", "300-2000"});
        ASSERT_EQ(runCommand(command).exitCode, 0) << name;
    }
    ASSERT_TRUE(library.getChildFile("notes.txt").replaceWithText("not audio"));

    const auto onLinux =
        runCommand({QIM_PITCH_EXE, "render", library.getFullPathName(), "--out-dir",
                    folder.getChildFile("linux").getFullPathName(), "--pitch", "7", "--quiet"});
    ASSERT_EQ(onLinux.exitCode, 0) << onLinux.output;
    auto onWindows =
        wine(windowsRenderer(), {"render", library.getFullPathName(), "--out-dir",
                                 folder.getChildFile("windows").getFullPathName(), "--pitch", "7",
                                 "--jobs", "2", "--plugin", windowsBundle().getFullPathName()});
    ASSERT_EQ(onWindows.exitCode, 0) << onWindows.output;
    EXPECT_TRUE(onWindows.output.contains("rendered 3 files")) << onWindows.output;
    for (const char* name : {"Kick.wav", "Drums/hat.aiff", "Drums/pad.wav"})
    {
        juce::MemoryBlock a, b;
        ASSERT_TRUE(folder.getChildFile("linux").getChildFile(name).loadFileAsData(a) &&
                    folder.getChildFile("windows").getChildFile(name).loadFileAsData(b))
            << name;
        EXPECT_TRUE(a == b) << name << " differs from the Linux batch's";
    }

    ASSERT_TRUE(library.getChildFile("Kick.wav").copyFileTo(library.getChildFile("kick.WAV")));
    onWindows = wine(windowsRenderer(), {"render", library.getFullPathName(), "--out-dir",
                                         folder.getChildFile("again").getFullPathName()});
    EXPECT_EQ(onWindows.exitCode, 1);
    EXPECT_TRUE(onWindows.output.contains("Kick.wav' and '") &&
                onWindows.output.contains("kick.WAV' would both be written to"))
        << onWindows.output;
    EXPECT_FALSE(folder.getChildFile("again").exists());

    // Through pipes both ways: the bytes of the Linux render of the same file.
    const auto piped = underWine(
        {"sh", "-c",
         "cd \"$0\" && /usr/lib/wine/wine64 \"$1\" render - - --pitch 7 < Library/Kick.wav > "
         "piped.wav",
         folder.getFullPathName(), windowsRenderer().getFullPathName()});
    ASSERT_EQ(piped.exitCode, 0) << piped.output;
    juce::MemoryBlock a, b;
    ASSERT_TRUE(folder.getChildFile("linux/Kick.wav").loadFileAsData(a) &&
                folder.getChildFile("piped.wav").loadFileAsData(b));
    EXPECT_TRUE(a == b) << "the piped render differs from the Linux one";
}

struct NameCase
{
    const char* name;
    const char* output; // relative to the test's folder (its current directory)
    int exitCode;
    const char* says; // a part of what it prints
};

TEST_F(WindowsBuild, RendererFollowsWindowsRulesForNames)
{
    // The input, named in.wav; outputs name it by other spellings or name devices.
    const auto input = folder.getChildFile("in.wav");
    ASSERT_EQ(runCommand({"sox", "-n", "-r", "48000", "-c", "1", input.getFullPathName(), "synth",
                          "0.2", "sine", "440"})
                  .exitCode,
              0);
    // A folder path longer than Windows' classic limit of 260 characters.
    auto deep = folder;
    for (int i = 0; i < 6; ++i)
        deep = deep.getChildFile(juce::String::repeatedString("d", 50));
    ASSERT_TRUE(deep.createDirectory());
    const juce::String deepOut = deep.getRelativePathFrom(folder) + "/long.wav";
    ASSERT_TRUE(folder.getChildFile("sub").createDirectory());
    ASSERT_TRUE(input.createSymbolicLink(folder.getChildFile("link.wav"), false));

    const NameCase cases[] = {
        {"the input in other letter case", "IN.WAV", 1, "is the input file"},
        {"the input with a backslash and a dot folder", ".\\in.wav", 1, "is the input file"},
        {"the input through a folder and back, with slashes", "sub/../in.wav", 1,
         "is the input file"},
        {"a link to the input", "link.wav", 1, "is the input file"},
        {"the input with the \\\\?\\ prefix", "\\\\?\\Z:INPUT", 1, "is the input file"},
        {"the console", "CON", 1, "is the console"},
        {"a serial port's name with an extension", "com1.wav", 1, "names the device COM1"},
        {"a printer's name", "LPT2", 1, "names the device LPT2"},
        {"the null device", "NUL", 0, ""},
        {"a path longer than 260 characters", deepOut.toRawUTF8(), 0, ""},
    };
    const auto inputOnZ = "\\\\?\\Z:" + input.getFullPathName().replaceCharacter('/', '\\');
    juce::MemoryBlock original;
    ASSERT_TRUE(input.loadFileAsData(original));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::String output = juce::String(c.output).replace("\\\\?\\Z:INPUT", inputOnZ);
        juce::StringArray command{"/usr/lib/wine/wine64",
                                  windowsRenderer().getFullPathName(),
                                  "render",
                                  "in.wav",
                                  output,
                                  "--no-tail"};
        // Run from the folder, as a user does: names are relative to it.
        const auto result =
            underWine({"sh", "-c", "cd \"$0\" && exec \"$@\"", folder.getFullPathName(), command[0],
                       command[1], command[2], command[3], command[4], command[5]});
        EXPECT_EQ(result.exitCode, c.exitCode) << "[" << result.output << "]";
        EXPECT_TRUE(result.output.contains(c.says))
            << "exit " << result.exitCode << ", [" << result.output << "]";
        // The input is intact, and nothing but the long render was left in the folder.
        juce::MemoryBlock bytes;
        ASSERT_TRUE(input.loadFileAsData(bytes));
        EXPECT_TRUE(bytes == original);
        juce::Array<juce::File> files;
        folder.findChildFiles(files, juce::File::findFiles, true);
        EXPECT_EQ(files.size(), c.exitCode == 0 && output == deepOut ? 3 : 2);
    }
    EXPECT_TRUE(deep.getChildFile("long.wav").existsAsFile());
}

// Paths as Windows users write them: backslashes, drive letters, the root of a drive, absolute
// paths in a list (mirrored without the drive's colon), and names in a folder that Windows
// programs cannot open, said as failures with their reason.
TEST_F(WindowsBuild, RendererTakesPathsAsWindowsUsersWriteThem)
{
    const auto vox = folder.getChildFile("Vox");
    ASSERT_TRUE(vox.createDirectory());
    ASSERT_EQ(
        runCommand({"sox", "-n", "-r", "48000", "-c", "1",
                    vox.getChildFile("lead.wav").getFullPathName(), "synth", "0.2", "sine", "440"})
            .exitCode,
        0);
    const auto onZ = [](const juce::File& file)
    { return "Z:" + file.getFullPathName().replaceCharacter('/', '\\'); };
    const auto driveC = juce::File(QIM_WINE_PREFIX).getChildFile("drive_c");
    const auto atRoot = driveC.getChildFile("qim-pitch-test-up.wav");
    const auto rootFolder = driveC.getChildFile("QimPitchTestRenders");
    atRoot.deleteFile();
    rootFolder.deleteRecursively();
    ASSERT_TRUE(folder.getChildFile("list.txt")
                    .replaceWithText(onZ(vox.getChildFile("lead.wav")) + "\r\n"));

    struct Case
    {
        juce::StringArray arguments;
        juce::File written;
    };
    const Case cases[] = {
        {{"Vox\\lead.wav", "--out-dir", "Up"}, folder.getChildFile("Up/lead.wav")},
        {{onZ(vox.getChildFile("lead.wav")), "--out-dir", "Abs"},
         folder.getChildFile("Abs/lead.wav")},
        {{"Vox\\lead.wav", "C:\\qim-pitch-test-up.wav"}, atRoot},
        {{"Vox\\lead.wav", "--out-dir", "C:\\QimPitchTestRenders"},
         rootFolder.getChildFile("lead.wav")},
        {{"--files-from", "list.txt", "--out-dir", "Listed"},
         folder.getChildFile("Listed/Z")
             .getChildFile(vox.getChildFile("lead.wav").getFullPathName().substring(1))},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.arguments.joinIntoString(" "));
        juce::StringArray command{"sh",
                                  "-c",
                                  "cd \"$0\" && exec \"$@\"",
                                  folder.getFullPathName(),
                                  "/usr/lib/wine/wine64",
                                  windowsRenderer().getFullPathName(),
                                  "render"};
        command.addArray(c.arguments);
        const auto result = underWine(command);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(c.written.existsAsFile()) << c.written.getFullPathName();
    }
    atRoot.deleteFile();
    rootFolder.deleteRecursively();

    // Names a Linux folder may hold that Windows programs cannot open.
    const auto odd = folder.getChildFile("Odd");
    ASSERT_TRUE(odd.createDirectory());
    for (const char* name : {"ends-in-a-dot.", "con.wav", "fine.wav"})
        ASSERT_TRUE(vox.getChildFile("lead.wav").copyFileTo(odd.getChildFile(name))) << name;
    const auto result = wine(windowsRenderer(), {"render", odd.getFullPathName(), "--out-dir",
                                                 folder.getChildFile("OddOut").getFullPathName()});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_TRUE(result.output.contains("its name ends in a dot")) << result.output;
    EXPECT_TRUE(result.output.contains("its name is that of the device CON")) << result.output;
    EXPECT_TRUE(folder.getChildFile("OddOut/fine.wav").existsAsFile()) << result.output;
}

TEST_F(WindowsBuild, RendererReplacesAnExistingFileInOneStep)
{
    const auto input = folder.getChildFile("in.wav"), output = folder.getChildFile("out.wav");
    ASSERT_EQ(runCommand({"sox", "-n", "-r", "48000", "-c", "2", input.getFullPathName(), "synth",
                          "0.3", "sine", "440"})
                  .exitCode,
              0);
    ASSERT_TRUE(output.replaceWithText("an older render"));
    const auto result = wine(windowsRenderer(), {"render", input.getFullPathName(),
                                                 output.getFullPathName(), "--pitch", "5"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(output.loadFileAsString().startsWith("RIFF"));
    juce::Array<juce::File> files;
    folder.findChildFiles(files, juce::File::findFiles, false, "*");
    EXPECT_EQ(files.size(), 2) << "a temporary file was left beside the output";

    // An extension qim-pitch does not write is a mistake in the command, refused before anything
    // is written.
    const auto refused =
        wine(windowsRenderer(),
             {"render", input.getFullPathName(), folder.getChildFile("out.wma").getFullPathName()});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.output.contains("not .wma")) << refused.output;
    EXPECT_FALSE(folder.getChildFile("out.wma").exists());
}

//==============================================================================
// Every format: the codec libraries are built for Windows from the sources of the Linux ones
// (scripts/libraries), so both builds decode and encode the same way.

// Inputs of every kind qim-pitch reads, made on Linux from one source by sox and ffmpeg.
struct InputKind
{
    const char* name;
    juce::StringArray ffmpeg; // ffmpeg's options for encoding the source
};

const InputKind inputKinds[] = {
    {"wave.wav", {"-c:a", "pcm_s16le"}},              // read by qim-pitch itself
    {"aiff.aiff", {"-c:a", "pcm_s24be"}},             // also
    {"caf-pcm.caf", {"-c:a", "pcm_s16be"}},           // also
    {"caf-ulaw.caf", {"-c:a", "pcm_mulaw"}},          // libsndfile
    {"flac.flac", {"-c:a", "flac"}},                  // libFLAC
    {"mp3.mp3", {"-c:a", "libmp3lame", "-q:a", "2"}}, // libmpg123
    {"vorbis.ogg", {"-c:a", "libvorbis"}},            // libsndfile: libvorbis
    {"opus.opus", {"-c:a", "libopus"}},               // libsndfile: libopus
    {"m4a-aac.m4a", {"-c:a", "aac", "-b:a", "160k"}}, // FFmpeg
    {"m4a-alac.m4a", {"-c:a", "alac"}},               // FFmpeg
};

class WindowsFormats : public WindowsBuild
{
protected:
    // Encodes a 2.5 s stereo source of sweeps over noise into each of `names` in `into`.
    void makeInputs(const juce::File& into, const juce::StringArray& names)
    {
        ASSERT_TRUE(into.createDirectory());
        const auto source = folder.getChildFile("source.wav");
        if (!source.existsAsFile())
            ASSERT_EQ(runCommand({"sox",      "-n",   "-r",
                                  "44100",    "-c",   "2",
                                  "-b",       "16",   source.getFullPathName(),
                                  "synth",    "2.5",  "sine",
                                  "150-4000", "sine", "3000-200",
                                  "synth",    "2.5",  "pinknoise",
                                  "mix",      "gain", "-6"})
                          .exitCode,
                      0);
        for (const auto& kind : inputKinds)
        {
            if (!names.contains(kind.name))
                continue;
            juce::StringArray command{
                "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source.getFullPathName()};
            command.addArray(kind.ffmpeg);
            command.add(into.getChildFile(kind.name).getFullPathName());
            const auto made = runCommand(command);
            ASSERT_EQ(made.exitCode, 0) << kind.name << ": " << made.output;
        }
    }

    // Renders every file of `inputs` in one batch on each system, with --format `format`, into
    // folders `format`-linux and `format`-windows; returns the Windows output's names.
    juce::StringArray renderBoth(const juce::File& inputs, const juce::String& format)
    {
        const auto onLinux = runCommand(
            {QIM_PITCH_EXE, "render", inputs.getFullPathName(), "--out-dir",
             folder.getChildFile(format + "-linux").getFullPathName(), "--format", format,
             "--pitch", "5", "--quiet", "--plugin", linuxBundle.getFullPathName()});
        const auto onWindows =
            wine(windowsRenderer(),
                 {"render", inputs.getFullPathName(), "--out-dir",
                  folder.getChildFile(format + "-windows").getFullPathName(), "--format", format,
                  "--pitch", "5", "--quiet", "--plugin", windowsBundle().getFullPathName()});
        EXPECT_EQ(onLinux.exitCode, 0) << onLinux.output;
        EXPECT_EQ(onWindows.exitCode, 0) << onWindows.output;
        EXPECT_EQ(onWindows.output, onLinux.output);
        juce::StringArray names;
        for (const auto& file :
             folder.getChildFile(format + "-windows").findChildFiles(juce::File::findFiles, false))
            names.add(file.getFileName());
        names.sort(false);
        return names;
    }

    juce::MemoryBlock bytesOf(const juce::String& format, const juce::String& name, bool windows)
    {
        juce::MemoryBlock bytes;
        EXPECT_TRUE(folder.getChildFile(format + (windows ? "-windows/" : "-linux/") + name)
                        .loadFileAsData(bytes))
            << name;
        return bytes;
    }

    void expectSameBytes(const juce::String& format, const juce::String& name)
    {
        const auto a = bytesOf(format, name, false), b = bytesOf(format, name, true);
        EXPECT_GT(a.getSize(), 1000u) << name;
        EXPECT_TRUE(a == b) << name << ": the Windows renderer's file differs from the Linux one ("
                            << b.getSize() << " and " << a.getSize() << " bytes)";
        keepFolder = keepFolder || a != b;
    }

    // The file decoded by ffmpeg (a decoder of its own) to 32-bit floats.
    std::vector<float> decoded(const juce::String& format, const juce::String& name, bool windows)
    {
        const auto file = folder.getChildFile(format + (windows ? "-windows/" : "-linux/") + name);
        const auto samples = file.withFileExtension(windows ? "windows.f32" : "linux.f32");
        const auto result =
            runCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file.getFullPathName(),
                        "-f", "f32le", samples.getFullPathName()});
        EXPECT_EQ(result.exitCode, 0) << name << ": " << result.output;
        juce::MemoryBlock bytes;
        samples.loadFileAsData(bytes);
        std::vector<float> values(bytes.getSize() / sizeof(float));
        bytes.copyTo(values.data(), 0, values.size() * sizeof(float));
        return values;
    }
};

// How the Windows file is held to the Linux one.
enum class Held
{
    bytes,       // byte for byte
    samples,     // a lossless file's decoded samples, bit for bit
    closeSamples // a lossy file: as long, its decode differing from the Linux one 40 dB down
};

struct WrittenFormat
{
    const char* format;
    Held held;
};

// The encoders whose analysis calls the C library's mathematics (libFLAC's windows and LPC
// estimates; LAME's, libvorbis's and FFmpeg's AAC psychoacoustic models) may choose otherwise
// where MinGW-w64's functions round a result otherwise than glibc's (the README's Windows
// section): their files are held to the Linux ones by what they decode to.
const WrittenFormat writtenFormats[] = {
    {"wav", Held::bytes},        {"aiff", Held::bytes},       {"opus", Held::bytes},
    {"flac", Held::samples},     {"mp3", Held::closeSamples}, {"ogg", Held::closeSamples},
    {"m4a", Held::closeSamples},
};

// Each input decodes to the same samples: the rendered float WAVs are the same bytes.
TEST_F(WindowsFormats, EveryFormatReadDecodesToTheSameSamplesAsOnLinux)
{
    juce::StringArray all;
    for (const auto& kind : inputKinds)
        all.add(kind.name);
    const auto inputs = folder.getChildFile("inputs");
    makeInputs(inputs, all);
    const auto written = renderBoth(inputs, "wav");
    juce::StringArray expected;
    for (const auto& name : all)
        expected.add(name.upToLastOccurrenceOf(".", false, false) + ".wav");
    expected.sort(false);
    EXPECT_EQ(written.joinIntoString(" "), expected.joinIntoString(" "));
    for (const auto& name : written)
        expectSameBytes("wav", name);
}

// An MP3, an M4A and a FLAC written as every format qim-pitch writes: the same bytes, or the
// same decoded samples where an encoder's choices rest on the C library's mathematics.
TEST_F(WindowsFormats, EveryFormatWrittenIsTheLinuxFile)
{
    const auto inputs = folder.getChildFile("inputs");
    makeInputs(inputs, {"mp3.mp3", "m4a-aac.m4a", "flac.flac"});
    for (const auto& [format, held] : writtenFormats)
    {
        SCOPED_TRACE(format);
        const auto written = renderBoth(inputs, format);
        const juce::String extension(format);
        EXPECT_EQ(written.joinIntoString(" "),
                  "flac." + extension + " m4a-aac." + extension + " mp3." + extension);
        for (const auto& name : written)
        {
            if (held == Held::bytes)
            {
                expectSameBytes(format, name);
                continue;
            }
            const auto onLinux = decoded(format, name, false);
            const auto onWindows = decoded(format, name, true);
            ASSERT_GT(onLinux.size(), 44100u) << name;
            ASSERT_EQ(onWindows.size(), onLinux.size()) << name;
            if (held == Held::samples)
            {
                EXPECT_EQ(
                    std::memcmp(onWindows.data(), onLinux.data(), onLinux.size() * sizeof(float)),
                    0)
                    << name << ": the Windows file decodes to other samples";
                continue;
            }
            double signal = 0, difference = 0;
            for (size_t i = 0; i < onLinux.size(); ++i)
            {
                signal += (double)onLinux[i] * onLinux[i];
                difference += ((double)onWindows[i] - onLinux[i]) * (onWindows[i] - onLinux[i]);
            }
            EXPECT_LT(difference, signal * 1e-4)
                << name << ": the Windows file decodes to samples "
                << 10 * std::log10(signal / difference) << " dB from the Linux file's";
        }
    }
}

TEST_F(WindowsBuild, CtrlCRemovesThePartialFileAndKeepsTheOldOne)
{
    const auto input = folder.getChildFile("long.wav"), output = folder.getChildFile("out.wav");
    ASSERT_EQ(runCommand({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16",
                          input.getFullPathName(), "synth", "1200", "sine", "440"})
                  .exitCode,
              0);
    ASSERT_TRUE(output.replaceWithText("an older render"));
    // Wine turns SIGINT into the console's Ctrl-C event; sent once the partial file exists.
    const auto result = underWine(
        {"sh", "-c",
         "cd \"$0\" && /usr/lib/wine/wine64 \"$1\" render long.wav out.wav --pitch 3 & p=$!; "
         "for i in $(seq 300); do ls \"$0\"/.out.wav.part-* >/dev/null 2>&1 && break; "
         "sleep 0.1; done; kill -INT $p; wait $p; echo \"exit status $?\"",
         folder.getFullPathName(), windowsRenderer().getFullPathName()});
    EXPECT_TRUE(result.output.contains("qim-pitch: interrupted")) << result.output;
    // STATUS_CONTROL_C_EXIT, as Windows reports a program that Ctrl-C ended (its low byte).
    EXPECT_TRUE(result.output.contains("exit status 58")) << result.output;
    EXPECT_EQ(output.loadFileAsString(), "an older render");
    juce::Array<juce::File> files;
    folder.findChildFiles(files, juce::File::findFiles, false, "*");
    EXPECT_EQ(files.size(), 2) << "the partial file was left behind";
}

//==============================================================================
// What a user sees: the editor's picture and the Standalone app.

TEST_F(WindowsBuild, EditorPictureMatchesTheLinuxOneInLayoutAndColours)
{
    const auto linuxPicture = folder.getChildFile("linux.png"),
               windowsPicture = folder.getChildFile("windows.png");
    const juce::StringArray options{"--program", "1", "--level", "0.5"};
    auto linuxRun = juce::StringArray{QIM_PITCH_EXE, "editor", linuxPicture.getFullPathName()};
    linuxRun.addArray(options);
    auto windowsRun = juce::StringArray{"editor", windowsPicture.getFullPathName()};
    windowsRun.addArray(options);
    ASSERT_EQ(runCommand(linuxRun).exitCode, 0);
    const auto onWindows = wine(windowsRenderer(), windowsRun);
    ASSERT_EQ(onWindows.exitCode, 0) << onWindows.output;

    const auto a = juce::ImageFileFormat::loadFrom(linuxPicture);
    const auto b = juce::ImageFileFormat::loadFrom(windowsPicture);
    ASSERT_TRUE(a.isValid() && b.isValid());
    ASSERT_EQ(a.getBounds(), b.getBounds());
    // Text may be drawn by other fonts; everything else (panels, knobs, arcs, meters) must be
    // where it is on Linux, in its colours.
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            const int distance = std::abs(p.getRed() - q.getRed()) +
                                 std::abs(p.getGreen() - q.getGreen()) +
                                 std::abs(p.getBlue() - q.getBlue());
            differing += distance > 48 ? 1 : 0;
        }
    EXPECT_LT(differing, a.getWidth() * a.getHeight() / 50)
        << differing << " pixels differ clearly; see " << windowsPicture.getFullPathName();
    keepFolder = HasFailure(); // the pictures, for a look
}

bool clearlyDiffer(juce::Colour p, juce::Colour q)
{
    return std::abs(p.getRed() - q.getRed()) + std::abs(p.getGreen() - q.getGreen()) +
               std::abs(p.getBlue() - q.getBlue()) >
           48;
}

// How many pixels of `picture` clearly differ from `shown` at `offset`, every `step`th one.
int differingAt(const juce::Image& shown, const juce::Image& picture, juce::Point<int> offset,
                int step)
{
    int differing = 0;
    for (int y = 0; y < picture.getHeight(); y += step)
        for (int x = 0; x < picture.getWidth(); x += step)
            differing += clearlyDiffer(shown.getPixelAt(offset.x + x, offset.y + y),
                                       picture.getPixelAt(x, y));
    return differing;
}

TEST_F(WindowsBuild, StandaloneAppShowsTheEditorWithoutAnAudioDeviceAndStaysUp)
{
    // What the app should show at its defaults with silent meters, as the Linux build draws it.
    const auto expectedFile = folder.getChildFile("expected.png");
    ASSERT_EQ(runCommand({QIM_PITCH_EXE, "editor", expectedFile.getFullPathName(), "--program", "0",
                          "--level", "0"})
                  .exitCode,
              0);
    const auto expected = juce::ImageFileFormat::loadFrom(expectedFile);
    ASSERT_TRUE(expected.isValid());

    ::Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "runs on a display (xvfb-run)";
    juce::ChildProcess app;
    ASSERT_TRUE(
        app.start(juce::StringArray{"/usr/lib/wine/wine64", windowsApp().getFullPathName()}, 0));

    // The editor is somewhere in the window (below the title bar and the app's notice): where a
    // sparse comparison fits best, then every pixel there. Text may be drawn by other fonts.
    const int allowed = expected.getWidth() * expected.getHeight() / 25;
    struct Match
    {
        juce::Point<int> at;
        int differing = std::numeric_limits<int>::max();
    };
    const auto bestMatch = [&](const juce::Image& shown)
    {
        Match best;
        int bestScore = std::numeric_limits<int>::max();
        for (int y = 0; y + expected.getHeight() <= shown.getHeight(); ++y)
            for (int x = 0; x + expected.getWidth() <= shown.getWidth(); ++x)
                if (const int score = differingAt(shown, expected, {x, y}, 8); score < bestScore)
                {
                    bestScore = score;
                    best.at = {x, y};
                }
        if (bestScore != std::numeric_limits<int>::max())
            best.differing = differingAt(shown, expected, best.at, 1);
        return best;
    };

    // Watched until the window shows the editor (Wine's first start takes a while, and the
    // window may appear before it is painted); then the app must still be running and still
    // show it on a second look: it stayed up past its first paint. A minute without the editor
    // is a failure, not the measure of success.
    ::Window window = 0;
    juce::Image shown;
    Match match;
    for (int waited = 0; waited < 60000 && app.isRunning(); waited += 200)
    {
        if (window == 0)
            window = qimtest::findViewableWindow(display, "QIM PITCH", expected.getWidth(),
                                                 expected.getHeight());
        if (window != 0)
        {
            shown = qimtest::captureWindow(display, window);
            match = bestMatch(shown);
            if (match.differing < allowed)
                break;
        }
        juce::Thread::sleep(200);
    }
    Match again;
    if (match.differing < allowed && app.isRunning())
        again = bestMatch(qimtest::captureWindow(display, window));
    const bool stillRunning = app.isRunning();
    XCloseDisplay(display);
    app.kill();
    app.waitForProcessToFinish(20000);

    ASSERT_NE(window, 0u) << "no window called QIM PITCH appeared";
    EXPECT_LT(match.differing, allowed)
        << match.differing << " pixels differ clearly at the best place, " << match.at.toString();
    EXPECT_TRUE(stillRunning) << "the app did not stay up";
    EXPECT_LT(again.differing, allowed) << "the editor was not shown on a second look";
    if (HasFailure())
    {
        keepFolder = true;
        juce::PNGImageFormat png;
        juce::FileOutputStream out(folder.getChildFile("shown.png"));
        png.writeImageToStream(shown, out);
    }
}
} // namespace

// The Debian package, made from the built tree as scripts/package.sh makes it, and checked
// without installing it: what it holds and where, what Debian's checker says, and that hosts,
// the renderer and man use it from a folder it was unpacked into. Installing it for real changes
// the machine, so that test runs only where QIM_TEST_SYSTEM_INSTALL=1 says the machine may be
// changed (CI's throwaway machine), as root, and when no qim-pitch package is installed already.

#include "CommandRun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <vector>

using namespace qimtest;

namespace
{
const juce::String lv2Uri = "http://qim-audio.example/plugins/qim-pitch";
const juce::String vst3Bundle = "usr/lib/vst3/QIM PITCH.vst3";
const juce::String ardourScanner = "/usr/lib/ardour7/ardour-vst3-scanner";

// Every file the package holds, with its permission bits.
const std::map<juce::String, int> expectedFiles = {
    {"usr/bin/qim-pitch", 0755},
    {"usr/bin/qim-pitch-app", 0755},
    {"usr/lib/vst3/QIM PITCH.vst3/Contents/x86_64-linux/QIM PITCH.so", 0644},
    {"usr/lib/lv2/QIM PITCH.lv2/libQIM PITCH.so", 0644},
    {"usr/lib/lv2/QIM PITCH.lv2/manifest.ttl", 0644},
    {"usr/lib/lv2/QIM PITCH.lv2/dsp.ttl", 0644},
    {"usr/lib/lv2/QIM PITCH.lv2/ui.ttl", 0644},
    {"usr/share/man/man1/qim-pitch.1.gz", 0644},
    {"usr/share/man/man1/qim-pitch-app.1.gz", 0644},
    {"usr/share/applications/qim-pitch-app.desktop", 0644},
    {"usr/share/icons/hicolor/scalable/apps/qim-pitch.svg", 0644},
    {"usr/share/doc/qim-pitch/copyright", 0644},
    {"usr/share/doc/qim-pitch/changelog.Debian.gz", 0644},
};

juce::File makeScratchFolder(const juce::String& name)
{
    auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                      .getNonexistentChildFile("qim-package-" + name, "");
    folder.createDirectory();
    return folder;
}

// A one-second stereo 440 Hz tone for the renderer, made by sox.
juce::File writeTone(const juce::File& folder)
{
    const auto file = folder.getChildFile("tone.wav");
    runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", file.getFullPathName(), "synth",
                "1", "sine", "440", "gain", "-6"});
    return file;
}

class DebianPackage : public ::testing::Test
{
protected:
    // Made once, as scripts/package.sh makes it. Under CTest, where each test is a process of
    // its own, a setup test makes it once for all of them, in the folder that
    // QIM_TEST_PACKAGE_FOLDER names.
    static void SetUpTestSuite()
    {
        const auto madeForUs =
            juce::SystemStats::getEnvironmentVariable("QIM_TEST_PACKAGE_FOLDER", {});
        juce::File packageFolder(madeForUs);
        if (madeForUs.isNotEmpty())
        {
            made =
                new CommandResult{0, "no package in " + madeForUs + " (QIM_TEST_PACKAGE_FOLDER)"};
        }
        else
        {
            folder = new juce::File(makeScratchFolder("deb"));
            packageFolder = *folder;
            const juce::String changelog = QIM_BINARY_DIR "/packaging/changelog.Debian";
            const auto epoch =
                runCommand({"dpkg-parsechangelog", "-l", changelog, "-S", "Timestamp"});
            made = new CommandResult(runCommand(
                {"env", "SOURCE_DATE_EPOCH=" + epoch.output.trim(), "cpack", "-G", "DEB",
                 "--config", QIM_BINARY_DIR "/CPackConfig.cmake", "-B", folder->getFullPathName()},
                600000));
        }
        const auto found =
            packageFolder.findChildFiles(juce::File::findFiles, false, "qim-pitch_*.deb");
        package = new juce::File(found.size() == 1 ? found[0] : juce::File());
    }

    static void TearDownTestSuite()
    {
        if (folder != nullptr)
            folder->deleteRecursively();
        delete folder;
        delete made;
        delete package;
    }

    void SetUp() override { ASSERT_TRUE(package->existsAsFile()) << made->output; }

    // The package's files as dpkg-deb lists them: path (without "./") and mode.
    static std::map<juce::String, juce::String> listing()
    {
        std::map<juce::String, juce::String> files;
        const auto listed = runCommand({"dpkg-deb", "--contents", package->getFullPathName()});
        for (const auto& line : juce::StringArray::fromLines(listed.output))
        {
            const auto path = line.fromFirstOccurrenceOf(" ./", false, false);
            if (line.isNotEmpty() && !path.endsWithChar('/'))
                files[path] = line.substring(0, 10) + " " +
                              line.substring(11).upToFirstOccurrenceOf(" ", false, false);
        }
        return files;
    }

    inline static juce::File* folder = nullptr;
    inline static juce::File* package = nullptr;
    inline static CommandResult* made = nullptr;
};
} // namespace

TEST_F(DebianPackage, IsNamedByDebiansRulesAndHoldsExactlyTheProductOwnedByRoot)
{
    EXPECT_EQ(package->getFileName(), "qim-pitch_" QIM_DEBIAN_VERSION "_amd64.deb");
    const auto files = listing();
    std::set<juce::String> paths;
    for (const auto& [path, mode] : files)
        paths.insert(path);
    std::set<juce::String> expected;
    for (const auto& [path, bits] : expectedFiles)
        expected.insert(path);
    EXPECT_EQ(paths, expected);
    for (const auto& [path, bits] : expectedFiles)
    {
        const auto mode = files.count(path) != 0 ? files.at(path) : juce::String();
        EXPECT_EQ(mode, juce::String(bits == 0755 ? "-rwxr-xr-x" : "-rw-r--r--") + " root/root")
            << path;
    }

    // Depends comes from the libraries the binaries link (dpkg-shlibdeps), not from a list.
    const auto control = runCommand({"dpkg-deb", "--field", package->getFullPathName(), "Depends"});
    // FFmpeg's libraries are opened with dlopen (M4A), so they are listed as well. Debian names
    // a library's package by its soname, which moves on between releases.
    std::vector<juce::String> libraries = {"libc6",       "libstdc++6",  "libsndfile1",
                                           "libmpg123-0", "libopusenc0", "libfreetype6",
                                           "libx11-6"};
    if (juce::String(QIM_DEBIAN_VERSION).endsWith("~deb12u1"))
        libraries.insert(libraries.end(),
                         {"libflac12", "libavformat59", "libavcodec59", "libavutil57"});
    else if (juce::String(QIM_DEBIAN_VERSION).endsWith("~deb13u1"))
        libraries.insert(libraries.end(),
                         {"libflac14", "libavformat61", "libavcodec61", "libavutil59"});
    for (const auto& library : libraries)
        EXPECT_TRUE(control.output.contains(library)) << library << " in " << control.output;
}

TEST_F(DebianPackage, DebiansCheckerFindsNoErrorAndNoWarning)
{
    const auto lintian = runCommand({"lintian", "--fail-on", "error,warning", "--suppress-tags",
                                     "initial-upload-closes-no-bugs", package->getFullPathName()},
                                    600000);
    EXPECT_EQ(lintian.exitCode, 0) << lintian.output;
    for (const auto& line : juce::StringArray::fromLines(lintian.output))
        EXPECT_FALSE(line.startsWith("E:") || line.startsWith("W:")) << line;
}

// Unpacked into a folder of its own: hosts find the plug-ins there, the renderer renders, the
// manual pages and the menu entry read without a warning.
TEST_F(DebianPackage, WorksFromAFolderItWasUnpackedInto)
{
    const auto root = makeScratchFolder("root");
    ASSERT_EQ(
        runCommand({"dpkg-deb", "--extract", package->getFullPathName(), root.getFullPathName()})
            .exitCode,
        0);
    const auto at = [&](const juce::String& path)
    { return root.getChildFile(path).getFullPathName(); };

    const auto home = makeScratchFolder("home");
    const auto scan =
        runCommand({"env", "HOME=" + home.getFullPathName(), "LD_LIBRARY_PATH=/usr/lib/ardour7",
                    ardourScanner, "-v", "-f", at(vst3Bundle)});
    EXPECT_TRUE(scan.output.contains("Found Plugin: QIM PITCH")) << scan.output;

    const auto lv2 = runCommand({"env", "LV2_PATH=" + at("usr/lib/lv2"), "lv2info", lv2Uri});
    EXPECT_EQ(lv2.exitCode, 0) << lv2.output;
    EXPECT_TRUE(lv2.output.contains("Name:              QIM PITCH")) << lv2.output;
    EXPECT_TRUE(lv2.output.contains("Symbol:      pitch")) << lv2.output;

    const auto tone = writeTone(home);
    const auto shifted = home.getChildFile("up.flac");
    const auto render = runCommand({at("usr/bin/qim-pitch"), "render", tone.getFullPathName(),
                                    shifted.getFullPathName(), "--pitch", "12"});
    EXPECT_EQ(render.exitCode, 0) << render.output;
    EXPECT_GT(shifted.getSize(), 10000);
    EXPECT_EQ(runCommand({at("usr/bin/qim-pitch"), "--version"}).output.trim(),
              "qim-pitch 0.1.0 (QIM PITCH by QIM Audio)");

    for (const char* page : {"qim-pitch.1.gz", "qim-pitch-app.1.gz"})
    {
        const auto file = at(juce::String("usr/share/man/man1/") + page);
        // lintian's own check: any message from groff is a fault in the page.
        const auto warnings =
            runCommand({"sh", "-c",
                        "LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 "
                        "-l -Tutf8 -Z \"$0\" 2>&1 >/dev/null",
                        file});
        EXPECT_EQ(warnings.exitCode, 0) << page;
        EXPECT_TRUE(warnings.output.isEmpty()) << page << ": " << warnings.output;
    }
    const auto manual =
        runCommand({"env", "MANWIDTH=100", "man", "-l", at("usr/share/man/man1/qim-pitch.1.gz")});
    for (const char* text : {"render IN OUT", "--quality Q", ".opus", "exit status", "EXAMPLES"})
        EXPECT_TRUE(manual.output.contains(text)) << text;

    const auto entry =
        runCommand({"desktop-file-validate", at("usr/share/applications/qim-pitch-app.desktop")});
    EXPECT_EQ(entry.exitCode, 0);
    EXPECT_TRUE(entry.output.isEmpty()) << entry.output;

    root.deleteRecursively();
    home.deleteRecursively();
}

// apt installs it, lilv finds the LV2 with no LV2_PATH set, Ardour's VST3 scanner (which is
// given the bundle's path) loads it from /usr/lib/vst3, the folder the VST3 standard names for
// Linux, the renderer is on the PATH, and removing and purging it leaves none of its files.
TEST_F(DebianPackage, InstallsAndRemovesCleanly)
{
    if (juce::SystemStats::getEnvironmentVariable("QIM_TEST_SYSTEM_INSTALL", {}) != "1")
        GTEST_SKIP()
            << "installing changes this machine: set QIM_TEST_SYSTEM_INSTALL=1 where it may";
    if (geteuid() != 0)
        GTEST_SKIP() << "installing a package needs root";
    if (runCommand({"dpkg-query", "-W", "qim-pitch"}).exitCode == 0)
        GTEST_SKIP() << "a qim-pitch package is installed here already; not replacing it";

    const auto install = runCommand({"env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install",
                                     "-y", "--no-install-recommends", package->getFullPathName()},
                                    600000);
    ASSERT_EQ(install.exitCode, 0) << install.output;

    EXPECT_EQ(runCommand({"qim-pitch", "--version"}).output.trim(),
              "qim-pitch 0.1.0 (QIM PITCH by QIM Audio)");
    const auto lv2 = runCommand({"env", "-u", "LV2_PATH", "lv2ls"});
    EXPECT_TRUE(lv2.output.contains(lv2Uri)) << lv2.output;
    const auto home = makeScratchFolder("installed-home");
    const auto scan = runCommand({"env", "-u", "VST3_PATH", "HOME=" + home.getFullPathName(),
                                  "LD_LIBRARY_PATH=/usr/lib/ardour7", ardourScanner, "-v", "-f",
                                  "/" + vst3Bundle});
    EXPECT_TRUE(scan.output.contains("Found Plugin: QIM PITCH")) << scan.output;
    home.deleteRecursively();

    const auto remove = runCommand(
        {"env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "purge", "-y", "qim-pitch"}, 600000);
    EXPECT_EQ(remove.exitCode, 0) << remove.output;
    for (const auto& [path, bits] : expectedFiles)
        EXPECT_FALSE(juce::File("/" + path).exists()) << path << " is left behind";
    for (const char* bundle :
         {"/usr/lib/vst3/QIM PITCH.vst3", "/usr/lib/lv2/QIM PITCH.lv2", "/usr/share/doc/qim-pitch"})
        EXPECT_FALSE(juce::File(bundle).exists()) << bundle << " is left behind";
    EXPECT_NE(runCommand({"dpkg-query", "-W", "qim-pitch"}).exitCode, 0);
}

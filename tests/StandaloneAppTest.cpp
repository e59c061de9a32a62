// The Standalone app run as a user runs a desktop program, on the test's virtual display: it
// starts without a sound card, shows the editor, takes a value typed into the pitch box, quits
// when its window is closed, and comes back with that value on the next start. A picture of its
// window is kept as build/standalone.png.

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "UiTestSupport.h"

#include "X11Windows.h"

#include <X11/Xatom.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace qimtest;

namespace
{
const juce::String windowTitle = "QIM PITCH";
constexpr int editorWidth = 430, editorHeight = 400;

// The app in a process of its own, with its own home folder (and so its own settings file).
class AppProcess
{
public:
    AppProcess(const std::string& home, const std::string& log)
    {
        pid = fork();
        if (pid == 0)
        {
            setenv("HOME", home.c_str(), 1);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            execl(QIM_STANDALONE_APP, QIM_STANDALONE_APP, (char*)nullptr);
            _exit(127);
        }
    }

    ~AppProcess()
    {
        if (pid > 0 && !exited)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Waits for the process to end; its exit status, or -1 if it is still running.
    int waitForExit(int milliseconds)
    {
        for (int waited = 0; waited <= milliseconds; waited += 20)
        {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
            {
                exited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(20000);
        }
        return -1;
    }

private:
    pid_t pid = -1;
    bool exited = false;
};

// The test's own connection to the display the app runs on.
class AppDisplay
{
public:
    // A window manager creates the close-request atoms; JUCE only looks them up (and so would
    // ignore a close request on a display where nobody had created them yet).
    AppDisplay() : display(XOpenDisplay(nullptr))
    {
        if (display == nullptr)
            return;
        protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
        XSync(display, False);
    }
    ~AppDisplay()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    bool isOpen() const { return display != nullptr; }

    // The app's top-level window once it is shown, or 0 after `milliseconds`.
    ::Window waitForWindow(int milliseconds)
    {
        for (int waited = 0; waited <= milliseconds; waited += 50)
        {
            if (const auto window =
                    findViewableWindow(display, windowTitle, editorWidth, editorHeight + 1);
                window != 0)
                return window;
            usleep(50000);
        }
        return 0;
    }

    juce::Rectangle<int> boundsOf(::Window window)
    {
        XWindowAttributes attributes = {};
        XGetWindowAttributes(display, window, &attributes);
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        return {x, y, attributes.width, attributes.height};
    }

    juce::Image capture(::Window window) { return captureWindow(display, window); }

    // What a window manager sends when the user clicks a window's close button.
    void askToClose(::Window window)
    {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long)deleteWindow;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }

private:
    ::Display* display;
    Atom protocols = 0, deleteWindow = 0;
};

// Where the pitch knob's value box sits in the editor, taken from the editor itself.
juce::Point<int> pitchValueBoxCentre()
{
    PitchProcessor processor;
    std::unique_ptr<PitchEditor> editor(dynamic_cast<PitchEditor*>(processor.createEditor()));
    auto& slider = editor->getKnob(0).slider;
    for (auto* child : slider.getChildren())
        if (auto* box = dynamic_cast<juce::Label*>(child))
            return editor->getLocalArea(box, box->getLocalBounds()).getCentre();
    return {};
}

juce::Image editorPicture()
{
    PitchProcessor processor;
    std::unique_ptr<PitchEditor> editor(dynamic_cast<PitchEditor*>(processor.createEditor()));
    return editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
}

// The pitch saved in the app's settings file, or NaN when there is none.
float savedPitch(const juce::File& settings)
{
    const auto xml = juce::XmlDocument::parse(settings);
    if (xml == nullptr)
        return std::nanf("");
    for (auto* value : xml->getChildIterator())
        if (value->getStringAttribute("name") == "filterState")
        {
            juce::MemoryBlock state;
            state.fromBase64Encoding(value->getStringAttribute("val"));
            const auto tree = juce::ValueTree::readFromData(state.getData(), state.getSize());
            for (const auto& parameter : tree)
                if (parameter.getProperty("id").toString() == Params::pitch)
                    return (float)parameter.getProperty("value");
        }
    return std::nanf("");
}

bool runTool(const juce::StringArray& command)
{
    juce::ChildProcess process;
    return process.start(command) && process.waitForProcessToFinish(10000) &&
           process.getExitCode() == 0;
}

juce::String logOf(const std::string& path)
{
    return juce::File(juce::String(path)).loadFileAsString();
}
} // namespace

TEST(StandaloneApp, ShowsTheEditorTakesAChangeQuitsWhenAskedAndRestoresIt)
{
    AppDisplay display;
    ASSERT_TRUE(display.isOpen()) << "run under a display (xvfb-run)";
    juce::TemporaryFile homeFolder;
    ASSERT_TRUE(homeFolder.getFile().createDirectory());
    const auto home = homeFolder.getFile().getFullPathName().toStdString();
    const auto log = home + "/app.log";
    const auto settings = homeFolder.getFile().getChildFile(".config/QIM PITCH.settings");
    const auto typedPoint = pitchValueBoxCentre();
    ASSERT_FALSE(typedPoint.isOrigin());

    {
        AppProcess app(home, log);
        const auto window = display.waitForWindow(30000);
        ASSERT_NE(window, 0u) << "no window: " << logOf(log);

        // The window holds the editor at its bottom, under JUCE's title bar and notice, framed
        // by a border as wide at the bottom as at the sides. Watched until it shows the editor
        // (a busy machine paints late), for at most 30 seconds.
        const auto expected = editorPicture();
        juce::Rectangle<int> bounds;
        juce::Point<int> editorOrigin;
        int differing = editorWidth * editorHeight;
        for (int round = 0; round < 150 && differing >= editorWidth * editorHeight / 50; ++round)
        {
            if (round > 0)
                juce::Thread::sleep(200);
            bounds = display.boundsOf(window);
            const int border = (bounds.getWidth() - editorWidth) / 2;
            if (border < 0 || bounds.getHeight() < editorHeight)
                continue; // not yet at its size
            editorOrigin = {border, bounds.getHeight() - border - editorHeight};
            const auto shown = display.capture(window).getClippedImage(
                {editorOrigin.x, editorOrigin.y, editorWidth, editorHeight});
            differing = 0;
            for (int y = 0; y < editorHeight; ++y)
                for (int x = 0; x < editorWidth; ++x)
                    differing +=
                        colourDistance(shown.getPixelAt(x, y), expected.getPixelAt(x, y)) > 24;
        }
        EXPECT_LT(differing, editorWidth * editorHeight / 50) << "the editor is not what is shown";

        // Type a pitch into the value box, as a user does.
        const auto target = bounds.getPosition() + editorOrigin + typedPoint;
        ASSERT_TRUE(
            runTool(juce::StringArray{"xdotool", "mousemove", "--sync", juce::String(target.x),
                                      juce::String(target.y), "click", "1"}));
        juce::Thread::sleep(300);
        ASSERT_TRUE(runTool(juce::StringArray{"xdotool", "type", "--delay", "40", "7"}));
        ASSERT_TRUE(runTool(juce::StringArray{"xdotool", "key", "Return"}));
        juce::Thread::sleep(300);

        display.askToClose(window);
        EXPECT_EQ(app.waitForExit(15000), 0) << logOf(log);
    }
    EXPECT_EQ(savedPitch(settings), 7.0f) << settings.loadFileAsString();

    // The next start comes back with it (and saves it again when closed).
    {
        AppProcess app(home, log);
        const auto window = display.waitForWindow(30000);
        ASSERT_NE(window, 0u) << "no window on the second start: " << logOf(log);
        juce::Thread::sleep(500);
        const auto picture = juce::File(QIM_STANDALONE_PICTURE);
        juce::FileOutputStream out(picture);
        ASSERT_TRUE(out.openedOk() && out.setPosition(0) && out.truncate().wasOk());
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(display.capture(window), out));
        display.askToClose(window);
        EXPECT_EQ(app.waitForExit(15000), 0) << logOf(log);
    }
    EXPECT_EQ(savedPitch(settings), 7.0f) << "not restored: " << settings.loadFileAsString();
}

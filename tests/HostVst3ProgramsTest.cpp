// The built VST3 bundle's programs with the plug-in's own window open on the test display and used
// as a user uses it (xdotool): through JUCE's VST3 hosting, the host's program and the window's
// preset selector follow each other, and a session saved after both changed a program comes back
// with its values; through the raw VST3 interfaces, what a host is told when a program is picked
// in the window.

#include "HostedBundle.h"
#include "PresetSelectorPictures.h"
#include "RawVst3Host.h"
#include "SampleComparison.h"

#include <gtest/gtest.h>

// After JUCE: Xlib's macros clash with its names.
#include "X11Windows.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

using namespace qimtest;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// Where the test shows the plug-in's window: away from the top left, where the other tests'
// windows appear (they may run at the same time on the same display), within xvfb-run's
// 1280 x 1024 screen.
const juce::Point<int> windowOrigin{800, 580};

bool runXdotool(const juce::StringArray& arguments)
{
    juce::ChildProcess process;
    juce::StringArray command{"xdotool"};
    command.addArray(arguments);
    return process.start(command) && process.waitForProcessToFinish(10000) &&
           process.getExitCode() == 0;
}

// The viewable top-level windows on the display, with their bounds on the screen.
std::map<::Window, juce::Rectangle<int>> viewableWindows(::Display* display)
{
    std::map<::Window, juce::Rectangle<int>> windows;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return windows;
    for (unsigned i = 0; i < count; ++i)
    {
        XWindowAttributes attributes = {};
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable)
            windows[children[i]] = {attributes.x, attributes.y, attributes.width,
                                    attributes.height};
    }
    if (children != nullptr)
        XFree(children);
    return windows;
}

// Picks `program` with the mouse in the preset selector of a plug-in window whose editor lies at
// `editorOrigin` on the screen: the selector's menu opens below it in a window of its own, one row
// per program. `letItHappen` gives the plug-in a moment; it is repeated until the menu is there
// and then until `picked` says the pick arrived, for at most 25 moments each (a busy machine
// only takes more of them).
void pickProgramInWindow(::Display* display, juce::Point<int> editorOrigin, int program,
                         const std::function<void()>& letItHappen,
                         const std::function<bool()>& picked)
{
    const auto before = viewableWindows(display);
    const auto box = presetBoxInEditor + editorOrigin;
    ASSERT_TRUE(runXdotool({"mousemove", "--sync", juce::String(box.getCentreX()),
                            juce::String(box.getCentreY()), "click", "1"}));
    // The new window next to the selector (other windows may come and go elsewhere meanwhile).
    juce::Rectangle<int> menu;
    for (int moment = 0; moment < 25 && menu.isEmpty(); ++moment)
    {
        letItHappen();
        for (const auto& [id, bounds] : viewableWindows(display))
            if (before.count(id) == 0 && bounds.getX() < box.getRight() &&
                bounds.getRight() > box.getX() && std::abs(bounds.getY() - box.getBottom()) < 60)
                menu = bounds;
    }
    ASSERT_FALSE(menu.isEmpty()) << "the selector opened no menu";
    const int row = menu.getY() + menu.getHeight() * (2 * program + 1) / 10;
    ASSERT_TRUE(runXdotool(
        {"mousemove", "--sync", juce::String(menu.getCentreX()), juce::String(row), "click", "1"}));
    for (int moment = 0; moment < 25; ++moment)
    {
        letItHappen();
        if (picked())
            break;
    }
}

class HostedVst3Window : public ::testing::Test
{
protected:
    void SetUp() override
    {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(nullptr, display) << "run under a display (xvfb-run)";
        instance = createInstance();
        ASSERT_NE(nullptr, instance);
        openWindow();
    }

    void TearDown() override
    {
        window.reset();
        pumpMessages(50);
        if (instance != nullptr)
            instance->releaseResources();
        if (display != nullptr)
            XCloseDisplay(display);
    }

    static std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto created = loadBundle(bundlePath, sampleRate, blockSize, error);
        EXPECT_TRUE(error.isEmpty()) << error;
        return created;
    }

    void openWindow()
    {
        window.reset(); // the host closes the window before it opens a new one
        pumpMessages(50);
        window.reset(instance->createEditorIfNeeded());
        ASSERT_NE(nullptr, window);
        window->addToDesktop(0);
        window->setTopLeftPosition(windowOrigin);
        window->setVisible(true);
        pumpMessages(500);
    }

    // The program whose name the hosted window's selector shows (noProgramNamed: none): once it
    // shows `expected`, or after ten seconds of messages without that (a busy machine paints
    // late).
    int shownProgram(int expected)
    {
        int program = noProgramNamed, differing = 0;
        for (int round = 0; round < 200; ++round)
        {
            pumpMessages(50);
            XSync(display, False);
            const auto shot =
                captureWindow(
                    display,
                    (::Window)(juce::pointer_sized_uint)window->getPeer()->getNativeHandle())
                    .getClippedImage(presetBoxInEditor);
            program = pictures.closestProgram(shot, differing);
            if (program == expected)
                break;
        }
        // The box's outline changes colour while it has keyboard focus; the texts are the rest.
        EXPECT_LT(differing, presetBoxInEditor.getWidth() * presetBoxInEditor.getHeight() / 6)
            << "the selector looks like none of the drawings";
        return program;
    }

    void pickInWindow(int program)
    {
        pickProgramInWindow(
            display, window->getScreenPosition(), program, [] { pumpMessages(400); },
            [&] { return instance->getCurrentProgram() == program; });
    }

    float hostValue(int index) const { return instance->getParameters()[index]->getValue(); }

    ::Display* display = nullptr;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioProcessorEditor> window;
    const PresetSelectorPictures pictures;
};

constexpr int pitchIndex = 0, mixIndex = 1;

TEST_F(HostedVst3Window, HostAndWindowFollowEachOthersPrograms)
{
    EXPECT_EQ(0, shownProgram(0)) << "a fresh instance names Unison";

    // The host's program parameter reaches the selector...
    instance->setCurrentProgram(3);
    EXPECT_EQ(3, shownProgram(3));
    EXPECT_FLOAT_EQ((7.0f + 24.0f) / 48.0f, hostValue(pitchIndex));

    // ... and a program picked in the window reaches the host's program parameter.
    ASSERT_NO_FATAL_FAILURE(pickInWindow(1));
    EXPECT_EQ(1, instance->getCurrentProgram());
    EXPECT_EQ(1, shownProgram(1));
    EXPECT_FLOAT_EQ(0.75f, hostValue(pitchIndex));
    EXPECT_FLOAT_EQ(1.0f, hostValue(mixIndex));

    ASSERT_NO_FATAL_FAILURE(pickInWindow(4));
    EXPECT_EQ(4, instance->getCurrentProgram());
    EXPECT_FLOAT_EQ(0.5f, hostValue(mixIndex));

    // A window opened again shows the host's latest program.
    instance->setCurrentProgram(2);
    pumpMessages(300);
    ASSERT_NO_FATAL_FAILURE(openWindow());
    EXPECT_EQ(2, shownProgram(2));
}

// A program chosen by the host, another picked in the window, a control turned, the session saved
// and loaded into a new instance: the values come back as saved, the new window names no program
// (they are no program's), and the sound is the processor's at those values.
TEST_F(HostedVst3Window, SessionSavedAfterBothChangedAProgramComesBackAsSaved)
{
    instance->setCurrentProgram(3);
    pumpMessages(300);
    ASSERT_NO_FATAL_FAILURE(pickInWindow(1));
    instance->getParameters()[mixIndex]->setValueNotifyingHost(0.9f);
    pumpMessages(300);

    juce::MemoryBlock session;
    instance->getStateInformation(session);

    window.reset();
    instance->releaseResources();
    instance = createInstance();
    ASSERT_NE(nullptr, instance);
    instance->setStateInformation(session.getData(), (int)session.getSize());
    pumpMessages(300);
    ASSERT_NO_FATAL_FAILURE(openWindow());

    EXPECT_FLOAT_EQ(0.75f, hostValue(pitchIndex));
    EXPECT_FLOAT_EQ(0.9f, hostValue(mixIndex));
    EXPECT_EQ(noProgramNamed, shownProgram(noProgramNamed));

    PitchProcessor expected;
    expected.prepareToPlay(sampleRate, blockSize);
    setPlain(expected, Params::pitch, 12.0f);
    setPlain(expected, Params::mix, 90.0f);
    auto direct = noise(2, 8 * blockSize, 3, 0.5f);
    auto hosted = direct;
    render(expected, direct, blockSize);
    render(*instance, hosted, blockSize);
    EXPECT_TRUE(sameSamples(direct, hosted));
}

//==============================================================================
// What a host that implements the component handler and unit handler itself is told. The window
// lives on the plug-in's own message thread here (this host offers no run loop), so the handler
// is called from that thread.
class ToldHost : public Steinberg::Vst::IComponentHandler, public Steinberg::Vst::IUnitHandler
{
public:
    struct Told
    {
        std::vector<std::pair<Steinberg::Vst::ParamID, double>> edits;
        std::vector<std::pair<Steinberg::Vst::ProgramListID, Steinberg::int32>> programNotices;
    };

    Told taken()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(told, {});
    }

    bool hasProgramNotice()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return !told.programNotices.empty();
    }

    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID) override
    {
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id,
                                              Steinberg::Vst::ParamValue value) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        told.edits.emplace_back(id, value);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID) override
    {
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32) override
    {
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API notifyUnitSelection(Steinberg::Vst::UnitID) override
    {
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API notifyProgramListChange(Steinberg::Vst::ProgramListID list,
                                                          Steinberg::int32 program) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        told.programNotices.emplace_back(list, program);
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::Vst::IUnitHandler::iid))
            *obj = static_cast<Steinberg::Vst::IUnitHandler*>(this);
        else if (Steinberg::FUnknownPrivate::iidEqual(iid,
                                                      Steinberg::Vst::IComponentHandler::iid) ||
                 Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid))
            *obj = static_cast<Steinberg::Vst::IComponentHandler*>(this);
        else
        {
            *obj = nullptr;
            return Steinberg::kNoInterface;
        }
        return Steinberg::kResultOk;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; } // lives on the test's stack
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    std::mutex mutex;
    Told told;
};

// The plug-in's window is attached to a window of the test's own, as a host embeds it.
class RawVst3Window : public RawVst3Factory
{
protected:
    void SetUp() override
    {
        RawVst3Factory::SetUp();
        display = XOpenDisplay(nullptr);
        ASSERT_NE(nullptr, display) << "run under a display (xvfb-run)";
        plugIn = std::make_unique<ConnectedPlugIn>(module);
        ASSERT_TRUE(plugIn->isReady());
        ASSERT_EQ(Steinberg::kResultOk, plugIn->controller->setComponentHandler(&host));

        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), windowOrigin.x,
                                     windowOrigin.y, 430, 400, 0, 0, 0);
        XMapWindow(display, parent);
        XSync(display, False);
        view = Steinberg::IPtr<Steinberg::IPlugView>(
            plugIn->controller->createView(Steinberg::Vst::ViewType::kEditor), false);
        ASSERT_TRUE(view);
        ASSERT_EQ(Steinberg::kResultOk, view->attached(reinterpret_cast<void*>(parent),
                                                       Steinberg::kPlatformTypeX11EmbedWindowID));
        // The plug-in paints on its own message thread: watched until its selector is drawn
        // (Unison), for at most ten seconds.
        const PresetSelectorPictures pictures;
        int program = noProgramNamed, differing = 0;
        for (int moment = 0; moment < 100 && program != 0; ++moment)
        {
            juce::Thread::sleep(100);
            XSync(display, False);
            program = pictures.closestProgram(
                captureWindow(display, parent).getClippedImage(presetBoxInEditor), differing);
        }
        ASSERT_EQ(0, program) << "the plug-in's window does not show its selector";
    }

    void TearDown() override
    {
        if (view)
            view->removed();
        view = nullptr;
        if (plugIn != nullptr)
            plugIn->controller->setComponentHandler(nullptr);
        plugIn.reset();
        if (display != nullptr)
        {
            if (parent != 0)
                XDestroyWindow(display, parent);
            XCloseDisplay(display);
        }
    }

    static void letThePlugInWork() { juce::Thread::sleep(400); }

    ToldHost host;
    ::Display* display = nullptr;
    ::Window parent = 0;
    std::unique_ptr<ConnectedPlugIn> plugIn;
    Steinberg::IPtr<Steinberg::IPlugView> view;
};

// A program picked in the window moves the program-change parameter (inside a gesture) and is
// announced for the program list, which a host with a preset menu of its own (Ardour) needs; a
// program the host sets itself is not echoed back.
TEST_F(RawVst3Window, ProgramPickedInTheWindowIsAnnouncedToTheHost)
{
    ASSERT_EQ(Steinberg::kResultOk, plugIn->controller->setParamNormalized(programId, 0.75));
    letThePlugInWork();
    auto told = host.taken();
    EXPECT_TRUE(told.programNotices.empty()) << "the host's own program was announced back";
    for (const auto& [id, value] : told.edits)
        EXPECT_NE(programId, id) << "the host's own program was edited back to " << value;

    ASSERT_NO_FATAL_FAILURE(pickProgramInWindow(display, windowOrigin, 1, letThePlugInWork,
                                                [&] { return host.hasProgramNotice(); }));
    told = host.taken();
    using Notices = std::vector<std::pair<Steinberg::Vst::ProgramListID, Steinberg::int32>>;
    EXPECT_EQ(told.programNotices, (Notices{{programId, 1}}));
    EXPECT_NE(std::find(told.edits.begin(), told.edits.end(), std::make_pair(programId, 0.25)),
              told.edits.end())
        << "the program-change parameter did not move";
    EXPECT_DOUBLE_EQ(0.25, plugIn->controller->getParamNormalized(programId));
    EXPECT_DOUBLE_EQ(0.75, plugIn->controller->getParamNormalized(pitchId));
}
} // namespace

// Test entry point: JUCE's message manager and its leak detector stay live for every test.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

namespace
{
// A JUCE application installs X error handlers of its own, but a test binary, like any host
// that is not a JUCE application, has to: otherwise Xlib's default handler ends the process
// on the first harmless error (bare X servers lack window-manager atoms that JUCE refers to).
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    XInitThreads();
    XSetErrorHandler(ignoreXError);

    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}

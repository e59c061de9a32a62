// Opening and closing the editor many times leaves nothing behind.
//
// The heap is measured on editors without a desktop window: with one, JUCE 7.0.5's X11 peer
// keeps about 1.2 KB per window opened, which is the framework's and not this editor's (its
// windowed cycles are left to LeakSanitizer and JUCE's leak detector in scripts/sanitize.sh,
// which fail on anything unreachable or any JUCE object still alive at exit).

#include "PluginEditor.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define QIM_HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QIM_HEAP_FROM_SANITIZER 1
#endif
#endif

#if QIM_HEAP_FROM_SANITIZER
// From the sanitizer runtime (declared here: GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace
{
// Bytes the program has allocated and not freed.
size_t heapInUse()
{
#if QIM_HEAP_FROM_SANITIZER
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

void openAndClose(PitchProcessor& processor, bool onDesktop)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    if (onDesktop)
    {
        editor->addToDesktop(0);
        editor->setVisible(true);
        qimtest::pumpMessages(5);
        editor->removeFromDesktop();
    }
    editor.reset();
    qimtest::pumpMessages(1);
}

TEST(EditorLifetime, HundredOpenCloseCyclesLeakNothing)
{
    PitchProcessor processor;

    // Windowed, as a host shows it.
    for (int i = 0; i < 100; ++i)
        openAndClose(processor, true);

    // The first cycles fill JUCE's font, glyph and image caches.
    for (int i = 0; i < 50; ++i)
        openAndClose(processor, false);
    qimtest::pumpMessages(20);

    const auto closed = heapInUse();
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    const auto perEditor = heapInUse() - closed;
    editor.reset();
    ASSERT_GT(perEditor, 1000u);

    const auto before = heapInUse();
    for (int i = 0; i < 100; ++i)
        openAndClose(processor, false);
    qimtest::pumpMessages(20);
    const auto after = heapInUse();

    // Once the caches are filled, a cycle leaves nothing: a hundred cycles that each left even
    // one small allocation (16 bytes, far less than any part of an editor) behind would show.
    const auto growth = after > before ? after - before : 0;
    EXPECT_LT(growth, 100u * 16u) << "heap grew by " << growth
                                  << " bytes in 100 cycles; one editor holds " << perEditor;
}
} // namespace

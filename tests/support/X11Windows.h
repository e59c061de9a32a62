#pragma once

// Finding a program's window on the test's X display and taking a picture of it, as a user
// would see it. Include after JUCE: Xlib's macros would clash with its names.

#include <juce_graphics/juce_graphics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qimtest
{
// The first viewable top-level window called `title` (its name read as UTF-8, as JUCE and Wine
// set it), at least `minimumWidth` by `minimumHeight`; 0 when there is none.
inline ::Window findViewableWindow(::Display* display, const juce::String& title, int minimumWidth,
                                   int minimumHeight)
{
    ::Window root = 0, parent = 0, *children = nullptr, found = 0;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return 0;
    for (unsigned i = 0; i < count && found == 0; ++i)
    {
        XTextProperty name = {};
        XWindowAttributes attributes = {};
        if (XGetWMName(display, children[i], &name) != 0 && name.value != nullptr)
        {
            if (title == juce::String::fromUTF8((const char*)name.value, (int)name.nitems) &&
                XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable && attributes.width >= minimumWidth &&
                attributes.height >= minimumHeight)
                found = children[i];
            XFree(name.value);
        }
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

// What `window` shows, pixel for pixel.
inline juce::Image captureWindow(::Display* display, ::Window window)
{
    XWindowAttributes attributes = {};
    XGetWindowAttributes(display, window, &attributes);
    juce::Image image(juce::Image::RGB, attributes.width, attributes.height, true);
    XImage* shot = XGetImage(display, window, 0, 0, (unsigned)attributes.width,
                             (unsigned)attributes.height, AllPlanes, ZPixmap);
    if (shot == nullptr)
        return image;
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x)
        {
            const auto pixel = XGetPixel(shot, x, y);
            image.setPixelAt(x, y,
                             juce::Colour((juce::uint8)((pixel & shot->red_mask) >> 16),
                                          (juce::uint8)((pixel & shot->green_mask) >> 8),
                                          (juce::uint8)(pixel & shot->blue_mask)));
        }
    XDestroyImage(shot);
    return image;
}
} // namespace qimtest

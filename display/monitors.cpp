/*
 * Talks to the X server about monitors and full-screen state over the current GL context's own
 * connection, so without a current context the monitor list is empty and the full-screen request
 * is dropped. The check that a display opens needs no GL: it makes a connection of its own and
 * closes it at once.
 */
#include "monitors.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>

#include "common/failure.h"

std::vector<Monitor> currentMonitors()
{
    std::vector<Monitor> list;
    Display* display = glXGetCurrentDisplay();
    if (display == nullptr) return list;
    int event = 0, error = 0, major = 0, minor = 0;
    // XRRGetMonitors needs RandR 1.5: a server reporting 1.4 gives an empty list, like one without
    // the extension.
    if (!XRRQueryExtension(display, &event, &error) || !XRRQueryVersion(display, &major, &minor) ||
        (major == 1 && minor < 5))
        return list;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    for (int i = 0; monitors != nullptr && i < count; ++i) {
        Monitor m;
        // A monitor whose name cannot be fetched stays in the list, unnamed, so its rectangle
        // still counts.
        if (char* name = XGetAtomName(display, monitors[i].name)) {
            m.name = name;
            XFree(name);
        }
        m.x = monitors[i].x;
        m.y = monitors[i].y;
        m.width = monitors[i].width;
        m.height = monitors[i].height;
        list.push_back(m);
    }
    if (monitors != nullptr) XRRFreeMonitors(monitors);
    return list;
}

void askFullScreenState(bool on)
{
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable window = glXGetCurrentDrawable();
    if (display == nullptr || window == 0) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
    // One property changes; l[2], zero from the initialiser, names no second one.
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
    event.xclient.data.l[3] = 1;  // a normal application
    // The request goes to the root window, where a window manager listens with these masks; the
    // event itself names our window.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

bool xDisplayOpens(const char* name, Failure& failure)
{
    const char* shown = name != nullptr ? name : std::getenv("DISPLAY");
    const std::string label = shown != nullptr ? shown : "";
    if (Display* display = XOpenDisplay(name)) {
        XCloseDisplay(display);
        return true;
    }
    if (label.empty())
        return failure.set("X display", label, "no X display: DISPLAY is not set (-display :N names one)");
    return failure.set(
        "X display", label,
        "the X display \"" + label + "\" cannot be opened (is its X server running, and may this user use it?)");
}

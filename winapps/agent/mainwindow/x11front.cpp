#include "mainwindow/x11front.h"

#include <QGuiApplication>
#include <QWidget>

#ifdef QUILLON_HAVE_X11
#include <QtGui/qguiapplication_platform.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// A window manager that follows the desktop conventions announces itself on
// the root window. Asked each time: one may start or stop while we run.
bool windowManagerRuns(Display* dpy, Window root)
{
    const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(dpy, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                          &after, &data) == Success &&
                       type == XA_WINDOW && count == 1;
    if (data)
        XFree(data);
    return found;
}

}  // namespace

bool x11BringToFront(QWidget* window)
{
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* dpy = x11 ? x11->display() : nullptr;
    if (!dpy)
        return false;
    const Window win = static_cast<Window>(window->winId());
    const Window root = DefaultRootWindow(dpy);
    if (windowManagerRuns(dpy, root)) {
        // Source 2 is a pager's request, made for the user; an application's
        // own (source 1) may be refused while another program has the focus.
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = win;
        ev.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 2;
        ev.xclient.data.l[1] = CurrentTime;
        ev.xclient.data.l[2] = 0;
        XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    } else {
        // The current server time: the toolkit stamps its focus request with
        // the last event this program saw, which loses to any later change.
        XRaiseWindow(dpy, win);
        XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    }
    XFlush(dpy);
    return true;
}

#else

bool x11BringToFront(QWidget*)
{
    return false;
}

#endif

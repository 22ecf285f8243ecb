// xfront: whether a window is in front of the others and has the keyboard
// focus, and how to put another window there, on any X display, with or
// without a window manager.
//   xfront wait WINDOW TIMEOUT-MS   waits until WINDOW is in front (no shown
//                                   window above it overlaps it) and focused;
//                                   prints "front <monotonic ms>" and exits 0,
//                                   or prints "not in front: ..." and exits 1
//   xfront check WINDOW             the same, once
//   xfront activate WINDOW          puts WINDOW in front with the focus as a
//                                   desktop's task bar does (_NET_ACTIVE_WINDOW
//                                   from a pager, with the window manager's
//                                   "above" layer), or directly without one
// WINDOW is a decimal or 0x number, as xdotool prints them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

long long monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// The child of the root that holds w (w itself, or the frame a window
// manager put around it).
Window topLevelOf(Display* dpy, Window w)
{
    const Window root = DefaultRootWindow(dpy);
    for (;;) {
        Window r = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, w, &r, &parent, &kids, &n)) return 0;
        if (kids) XFree(kids);
        if (parent == root || parent == 0) return w;
        w = parent;
    }
}

bool isDescendant(Display* dpy, Window w, Window of)
{
    const Window root = DefaultRootWindow(dpy);
    while (w != 0 && w != root) {
        if (w == of) return true;
        Window r = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, w, &r, &parent, &kids, &n)) return false;
        if (kids) XFree(kids);
        w = parent;
    }
    return false;
}

bool rectOf(Display* dpy, Window w, int* x, int* y, int* width, int* height)
{
    XWindowAttributes a{};
    // Input-only windows are never seen.
    if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable || a.c_class == InputOnly) return false;
    *x = a.x;
    *y = a.y;
    *width = a.width + 2 * a.border_width;
    *height = a.height + 2 * a.border_width;
    return true;
}

// Empty when w is in front and focused, else what is wrong.
std::string whyNotFront(Display* dpy, Window w)
{
    const Window top = topLevelOf(dpy, w);
    int x, y, cw, ch;
    if (top == 0 || !rectOf(dpy, top, &x, &y, &cw, &ch)) return "the window is not shown";
    Window r = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &r, &parent, &kids, &n)) return "no window tree";
    std::string why;
    bool above = false;   // children come bottom first
    for (unsigned i = 0; i < n && why.empty(); ++i) {
        if (kids[i] == top) {
            above = true;
            continue;
        }
        int ox, oy, ow, oh;
        if (!above || !rectOf(dpy, kids[i], &ox, &oy, &ow, &oh)) continue;
        const bool overlaps = ox < x + cw && x < ox + ow && oy < y + ch && y < oy + oh;
        if (overlaps) {
            char text[96];
            std::snprintf(text, sizeof text, "window 0x%lx is above it", static_cast<unsigned long>(kids[i]));
            why = text;
        }
    }
    if (kids) XFree(kids);
    if (!why.empty()) return why;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    if (focus == 0 || focus == PointerRoot || !isDescendant(dpy, focus, w)) {
        char text[96];
        std::snprintf(text, sizeof text, "the focus is on 0x%lx", static_cast<unsigned long>(focus));
        return text;
    }
    return {};
}

bool hasWindowManager(Display* dpy)
{
    const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &count, &after, &data) == Success &&
                       count == 1;
    if (data) XFree(data);
    return found;
}

void sendToRoot(Display* dpy, Window w, const char* message, long l0, long l1, long l2)
{
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, message, False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = l0;
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

void activate(Display* dpy, Window w)
{
    if (hasWindowManager(dpy)) {
        // Into the "above" layer (where an always-on-top window lives), then
        // activated as a pager asks: a window manager grants that at once.
        sendToRoot(dpy, w, "_NET_WM_STATE", 1, static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False)), 0);
        sendToRoot(dpy, w, "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0);
    } else {
        XRaiseWindow(dpy, w);
        XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    }
    XSync(dpy, False);
}

int usage()
{
    std::fprintf(stderr, "usage: xfront wait WINDOW TIMEOUT-MS | check WINDOW | activate WINDOW\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return usage();
    const std::string cmd = argv[1];
    char* end = nullptr;
    const Window w = static_cast<Window>(std::strtoul(argv[2], &end, 0));
    if (end == argv[2] || *end != '\0' || w == 0) return usage();
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        std::fprintf(stderr, "xfront: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);   // windows come and go while we look
    if (cmd == "activate") {
        activate(dpy, w);
        XCloseDisplay(dpy);
        return 0;
    }
    long long timeout = 0;
    if (cmd == "wait") {
        if (argc < 4) return usage();
        timeout = std::atoll(argv[3]);
    } else if (cmd != "check") {
        return usage();
    }
    const long long start = monotonicMs();
    std::string why;
    for (;;) {
        why = whyNotFront(dpy, w);
        if (why.empty()) {
            std::printf("front %lld\n", monotonicMs());
            XCloseDisplay(dpy);
            return 0;
        }
        if (monotonicMs() - start >= timeout) break;
        usleep(10 * 1000);
    }
    std::printf("not in front: %s\n", why.c_str());
    XCloseDisplay(dpy);
    return 1;
}

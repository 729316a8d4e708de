// Small X11 helper for the program benchmark.
//
//   xwin launch TITLE TIMEOUT_S PROGRAM [ARGS...]
//       starts PROGRAM and prints "<ms> <pid>": the time from the start until
//       a window titled TITLE is mapped and viewable (polled every 2 ms).
//       The program keeps running.
//   xwin close TITLE
//       asks the window titled TITLE to close, as its close button does.
//   xwin closeid WINDOW_ID
//       the same for a window found otherwise (xdotool search, for a title
//       that is not Latin-1).

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

Window findWindow(Display* display, Window parent, const std::string& title, bool mustBeViewable)
{
    Window root = 0, parentReturn = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &parentReturn, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (title == name) {
                XWindowAttributes attributes;
                if (!mustBeViewable ||
                    (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable))
                    found = children[i];
            }
            XFree(name);
        }
        if (!found)
            found = findWindow(display, children[i], title, mustBeViewable);
    }
    if (children)
        XFree(children);
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: xwin launch TITLE TIMEOUT_S PROGRAM [ARGS...] | xwin close TITLE\n");
        return 2;
    }
    const std::string command = argv[1];
    const std::string title = argv[2];
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "xwin: no display\n");
        return 1;
    }
    if (command == "launch" && argc >= 5) {
        const double timeout = std::atof(argv[3]);
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            execvp(argv[4], argv + 4);
            _exit(127);
        }
        for (;;) {
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (findWindow(display, DefaultRootWindow(display), title, true)) {
                std::printf("%.0f %d\n", ms, static_cast<int>(pid));
                return 0;
            }
            if (ms > timeout * 1000) {
                std::printf("-1 %d\n", static_cast<int>(pid));
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    if (command == "close" || command == "closeid") {
        const Window window = command == "closeid" ? static_cast<Window>(std::strtoul(argv[2], nullptr, 0))
                                                   : findWindow(display, DefaultRootWindow(display), title, false);
        if (!window)
            return 1;
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
        XCloseDisplay(display);
        return 0;
    }
    return 2;
}

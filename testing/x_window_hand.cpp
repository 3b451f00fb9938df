#include "testing/x_window_hand.h"

#include <X11/Xlib.h>

namespace testing_support {

struct XWindowHand::State {
    Display* display = nullptr;

    Window Find(Window under, const std::string& title) {
        char* name = nullptr;
        if (XFetchName(display, under, &name) != 0 && name != nullptr) {
            const bool match = std::string(name).starts_with(title);
            XFree(name);
            if (match) {
                return under;
            }
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(display, under, &root, &parent, &children, &count) != 0) {
            for (unsigned i = 0; i < count && found == 0; ++i) {
                XWindowAttributes attributes{};
                if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                    attributes.map_state == IsViewable) {
                    found = Find(children[i], title);
                }
            }
            if (children != nullptr) {
                XFree(children);
            }
        }
        return found;
    }
};

XWindowHand::XWindowHand() : m_state(std::make_unique<State>()) {
    m_state->display = XOpenDisplay(nullptr);
}

XWindowHand::~XWindowHand() {
    if (m_state->display != nullptr) {
        XCloseDisplay(m_state->display);
    }
}

bool XWindowHand::Open() const {
    return m_state->display != nullptr;
}

unsigned long XWindowHand::Find(const std::string& title) {
    return m_state->Find(DefaultRootWindow(m_state->display), title);
}

void XWindowHand::AltKey(unsigned long window, char letter) {
    Display* display = m_state->display;
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XKeyEvent event{};
    event.display = display;
    event.window = window;
    event.root = DefaultRootWindow(display);
    event.time = CurrentTime;
    event.same_screen = True;
    event.state = Mod1Mask;
    event.keycode =
        XKeysymToKeycode(display, static_cast<KeySym>(static_cast<unsigned char>(letter)));
    for (const int type : {KeyPress, KeyRelease}) {
        event.type = type;
        XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                   reinterpret_cast<XEvent*>(&event));
    }
    XFlush(display);
}

}  // namespace testing_support

/*
 * Lets a test act on another program's windows through the X server named by DISPLAY. The
 * constructor opens that display and Open reports whether it succeeded; every other call goes
 * through the hidden State, which holds the display. Find walks the window tree depth first from
 * the root and returns the first viewable window whose title starts with the wanted text. AltKey
 * and MenuKey give that window the input focus, then send it a synthetic key press and release.
 * PopupShown looks among the root's direct children for a viewable override-redirect window, which
 * is the form a menu takes.
 */
#include "testing/x_window_hand.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace testing_support {

struct XWindowHand::State {
    Display* display = nullptr;

    // The title a window manager shows: _NET_WM_NAME, else WM_NAME. Qt leaves WM_NAME empty for
    // a window without a title and names it after the program in _NET_WM_NAME only.
    std::string Title(Window window) {
        std::string title;
        const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // Asks for up to 1024 32-bit units (4096 bytes) of the property, typed UTF8_STRING; count
        // is then the number of 8-bit items returned, so assign copies exactly the title's bytes.
        if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format,
                               &count, &after, &data) == Success &&
            data != nullptr) {
            title.assign(reinterpret_cast<const char*>(data), count);
            XFree(data);
        }
        char* name = nullptr;
        // XFetchName returns nonzero on success, and it is only consulted when _NET_WM_NAME gave
        // nothing.
        if (title.empty() && XFetchName(display, window, &name) != 0 && name != nullptr) {
            title = name;
            XFree(name);
        }
        return title;
    }

    Window Find(Window under, const std::string& title) {
        // An empty title never matches, so Find("") walks the whole tree and returns 0.
        if (Title(under).starts_with(title) && !title.empty()) {
            return under;
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(display, under, &root, &parent, &children, &count) != 0) {
            // The loop stops at the first match, and a child that is not viewable is skipped along
            // with its whole subtree.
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

    void Key(Window window, KeySym key, unsigned modifiers) {
        // The focus is set before the events are sent because no window manager is present to hand
        // it over.
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XKeyEvent event{};
        event.display = display;
        event.window = window;
        event.root = DefaultRootWindow(display);
        event.time = CurrentTime;
        event.same_screen = True;
        event.state = modifiers;
        event.keycode = XKeysymToKeycode(display, key);
        for (const int type : {KeyPress, KeyRelease}) {
            event.type = type;
            // Each event uses the mask of its own type, so a client that selected only press or
            // only release events still receives the one it wants.
            XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                       reinterpret_cast<XEvent*>(&event));
        }
        // Flushes the buffered requests now, so the keys reach the server before the test checks
        // their effect.
        XFlush(display);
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
    // A Latin-1 keysym equals the character's code, for example 'a' becomes 0x61, XK_a; going
    // through unsigned char keeps bytes above 127 from turning negative.
    m_state->Key(window, static_cast<KeySym>(static_cast<unsigned char>(letter)), Mod1Mask);
}

void XWindowHand::MenuKey(unsigned long window) {
    m_state->Key(window, XK_Menu, 0);
}

bool XWindowHand::PopupShown() {
    Display* display = m_state->display;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    bool shown = false;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count && !shown; ++i) {
            XWindowAttributes attributes{};
            // Only the root's direct children are checked, not deeper windows.
            shown = XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                    attributes.map_state == IsViewable && attributes.override_redirect != 0;
        }
        if (children != nullptr) {
            XFree(children);
        }
    }
    return shown;
}

}  // namespace testing_support

#pragma once
// A test's hand on a program's windows through the X server it runs on (DISPLAY): finds a shown
// window by its title, types into it and sees its menus. Xlib stays out of the test's own includes.
#include <memory>
#include <string>

namespace testing_support {

class XWindowHand {
public:
    XWindowHand();
    ~XWindowHand();
    XWindowHand(const XWindowHand&) = delete;
    XWindowHand& operator=(const XWindowHand&) = delete;

    bool Open() const;
    // The shown window whose title starts with title, or 0.
    unsigned long Find(const std::string& title);
    // Alt and the key of the Latin-1 letter, sent to the window with the keyboard's focus given
    // to it (there is no window manager to give it).
    void AltKey(unsigned long window, char letter);
    // The keyboard's menu key, to the window as AltKey sends its keys: Qt opens the context menu.
    void MenuKey(unsigned long window);
    // Whether a menu (a shown window the window system does not manage) is on screen.
    bool PopupShown();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace testing_support

#pragma once
// A test's hand on a program's windows through the X server it runs on (DISPLAY): finds a shown
// window by its title and types into it. Xlib stays out of the test's own includes.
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

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace testing_support

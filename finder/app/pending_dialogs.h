#pragma once
// Stands where the update dialog will open: until it is built it says plainly that nothing was
// done.

struct PendingDialogs {
    static constexpr char kUpdateText[] =
        "Firmware update and reboot are not available in this version yet. "
        "Nothing was sent to the cameras.";
};

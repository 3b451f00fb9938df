/*
 * Drives ConnectDialogController the way a dialog would: OnInitDialog first, for the layout and
 * the starting form, then Validate on the edited form, then Quick and Values for the result. The
 * layout shows how each mode treats the preset, which text is shown and where focus lands.
 * Validate returns the first problem found, with its message and the field to focus, or nothing
 * when the form is accepted. Values is only checked after a successful Validate.
 */
#include "viewer/core/connect_dialog_controller.h"

#include <gtest/gtest.h>

namespace viewer {
namespace {

namespace id = connect_id;

// Quick and New ignore the preset and open with port 554, stream index 0 and no address. The other
// three modes load the preset, so "stream3" becomes index 2.
TEST(ConnectDialogController, EachModeOpensWithItsTextsFieldsAndFocus) {
    // The preset is in the field order ip, port, user, password, stream, name, as the QUICK case
    // below shows.
    const ConnectValues preset{"198.51.100.7", "8554", "op", "pw", "stream3", "Gate"};
    struct Case {
        ConnectMode mode;
        const char* caption;
        const char* run;
        bool nameVisible;
        bool nameReadOnly;
        int focus;
        const char* port;
        int stream;
        bool address;
    };
    const Case cases[] = {
        {ConnectMode::kQuick, "Quick Connect", "Connect", false, false, id::kAddress, "554", 0,
         false},
        {ConnectMode::kNew, "New", "Add", true, false, id::kName, "554", 0, false},
        {ConnectMode::kProperties, "Properties", "OK", true, true, id::kCancel, "8554", 2, true},
        {ConnectMode::kAdd, "Add", "Add", true, false, id::kName, "8554", 2, true},
        {ConnectMode::kConnect, "Connect", "Connect", false, false, id::kId, "8554", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        // A fresh controller per mode, so no state carries over between rows.
        ConnectDialogController dialog(c.mode, preset);
        const ConnectLayout layout = dialog.OnInitDialog();
        EXPECT_EQ(layout.caption, c.caption);
        EXPECT_EQ(layout.runText, c.run);
        EXPECT_EQ(layout.nameVisible, c.nameVisible);
        EXPECT_EQ(layout.nameReadOnly, c.nameReadOnly);
        EXPECT_EQ(layout.focus, c.focus);
        EXPECT_EQ(layout.form.port, c.port);
        EXPECT_EQ(layout.streamIndex, c.stream);
        EXPECT_EQ(layout.address.has_value(), c.address);
        if (c.address) {
            EXPECT_EQ(*layout.address, (Octets{198, 51, 100, 7}));
        }
    }
}

// Each part wraps modulo 256: 300 gives 44, 256 gives 0 and -1 gives 255. Missing parts and
// non-numeric text give 0, and parts past the fourth are dropped. For "12345" the expected 210
// equals 1234 mod 256.
TEST(ConnectDialogController, AddressTextsSplitAsTheControlShowsThem) {
    const std::pair<const char*, Octets> cases[] = {
        {"198.51.100.7", {198, 51, 100, 7}},
        {"300.1.2.256", {44, 1, 2, 0}},
        {"1.2", {1, 2, 0, 0}},
        {"12345.1.1.1", {210, 1, 1, 1}},
        {"cam.local", {0, 0, 0, 0}},
        {"-1.7x.0.0.9", {255, 7, 0, 0}},
        {"", {0, 0, 0, 0}},
    };
    for (const auto& [text, octets] : cases) {
        EXPECT_EQ(SplitAddress(text), octets) << text;
    }
}

// Checks run in the order name, then ID, then password. A name error is reported even when the ID
// and password are also empty.
TEST(ConnectDialogController, ValidationNamesTheFirstProblemAndItsField) {
    struct Case {
        ConnectMode mode;
        const char* name;
        const char* user;
        const char* password;
        const char* message;  // empty: valid
        int field;
    };
    // The name's illegal characters are checked in a fixed list order: in "a|b?c\\" the backslash
    // is reported although it comes last in the name.
    const Case cases[] = {
        {ConnectMode::kNew, "Gate:1", "op", "pw",
         "The session name contains an illegal charater : ':'", id::kName},
        // Tested in a fixed order, whatever comes first in the name.
        {ConnectMode::kNew, "a|b?c\\", "op", "pw",
         "The session name contains an illegal charater : '\\'", id::kName},
        {ConnectMode::kNew, "<a>", "", "", "The session name contains an illegal charater : '<'",
         id::kName},
        {ConnectMode::kNew, "", "op", "pw", "Please, Input the Session Name", id::kName},
        {ConnectMode::kAdd, "Gate", "", "pw", "Please, Input the ID", id::kId},
        {ConnectMode::kProperties, "Gate", "op", "", "Please, Input the Password", id::kPassword},
        {ConnectMode::kQuick, "", "op", "", "Please, Input the Password", id::kPassword},
        {ConnectMode::kNew, "Gate (east)", "op", "pw", "", 0},
        {ConnectMode::kQuick, "", "op", "pw", "", 0},
    };
    // Every row gets a full four-part address, so only the name, ID and password decide the
    // outcome.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectDialogController dialog(c.mode);
        ConnectForm form = dialog.OnInitDialog().form;
        form.address = {198, 51, 100, 9};
        form.addressFields = 4;
        form.name = c.name;
        form.user = c.user;
        form.password = c.password;
        const auto failure = dialog.Validate(form);
        // An empty expected message marks the row as one that must pass validation.
        if (*c.message == '\0') {
            // gtest evaluates the streamed text only when the expectation fails, which is only
            // when failure holds a value, so the dereference is reached only then.
            EXPECT_FALSE(failure) << failure->message;
        } else {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->message, c.message);
            EXPECT_EQ(failure->field, c.field);
        }
    }
}

// Both quick modes must accept a form with no name, and must report Quick() as 1 and the name
// "QUICK".
TEST(ConnectDialogController, QuickModesNeverAskForANameAndMarkTheResultQuick) {
    for (const ConnectMode mode : {ConnectMode::kQuick, ConnectMode::kConnect}) {
        // The preset port 3554 is kept by kConnect but replaced with 554 by kQuick, which starts
        // from defaults.
        ConnectDialogController dialog(mode, {"198.51.100.11", "3554", "", "", "", ""});
        ConnectForm form = dialog.OnInitDialog().form;
        form.address = {198, 51, 100, 12};
        form.addressFields = 4;
        form.streamIndex = 1;
        form.user = "op";
        form.password = "pw";
        ASSERT_FALSE(dialog.Validate(form));
        EXPECT_EQ(dialog.Quick(), 1);
        // The IP is rebuilt from the four octets and stream index 1 becomes "stream2", so stream
        // names are index plus one.
        EXPECT_EQ(dialog.Values(),
                  (ConnectValues{"198.51.100.12", mode == ConnectMode::kQuick ? "554" : "3554",
                                 "op", "pw", "stream2", "QUICK"}));
    }
    // A named mode takes the typed name and is not marked quick.
    ConnectDialogController add(ConnectMode::kNew);
    ConnectForm form = add.OnInitDialog().form;
    form.address = {198, 51, 100, 9};
    form.addressFields = 4;
    form.name = "Gate";
    form.user = "op";
    form.password = "pw";
    ASSERT_FALSE(add.Validate(form));
    // Quick() is 0 for a named session.
    EXPECT_EQ(add.Quick(), 0);
    EXPECT_EQ(add.Values().name, "Gate");
    EXPECT_EQ(add.Values().ip, "198.51.100.9");
}

// What the connection cannot use as typed is refused in the dialog, naming the field, instead of
// being tried as something else: a blank address as 0.0.0.0, "abc" as port 0, an ID cut short.
TEST(ConnectDialogController, WhatCannotBeUsedAsTypedIsRefusedNamingItsField) {
    // The longest text is accepted and one character more is refused. The messages give the limit
    // as 63.
    const std::string longest(kMaxConnectText, 'x');
    const std::string tooLong(kMaxConnectText + 1, 'x');
    struct Case {
        int addressFields;
        std::string port, user, password;
        const char* message;  // empty: valid
        int field;
    };
    // The address is checked before the port, and the port before the ID and password. A partly
    // filled address is refused, as are ports outside 1 to 65535, non-digits, signs, trailing
    // letters and a 200-digit number. The port is trimmed, so " 8554 " passes.
    const Case cases[] = {
        {0, "554", "op", "pw", "Please, Input the IP Address", id::kAddress},
        {2, "554", "op", "pw", "Please, Input all four numbers of the IP Address", id::kAddress},
        {4, "", "op", "pw", "Please, Input the Port", id::kPort},
        {4, "  ", "op", "pw", "Please, Input the Port", id::kPort},
        {4, "0", "op", "pw", "The Port must be a number from 1 to 65535", id::kPort},
        {4, "65536", "op", "pw", "The Port must be a number from 1 to 65535", id::kPort},
        {4, "70000", "op", "pw", "The Port must be a number from 1 to 65535", id::kPort},
        {4, "abc", "op", "pw", "The Port must be a number from 1 to 65535", id::kPort},
        {4, "554abc", "op", "pw", "The Port must be a number from 1 to 65535", id::kPort},
        {4, "-554", "op", "pw", "The Port must be a number from 1 to 65535", id::kPort},
        {4, std::string(200, '9'), "op", "pw", "The Port must be a number from 1 to 65535",
         id::kPort},
        {4, "554", tooLong, "pw", "The ID is too long: at most 63 characters", id::kId},
        {4, "554", "op", tooLong, "The Password is too long: at most 63 characters", id::kPassword},
        {4, " 8554 ", longest, longest, "", 0},
        {4, "1", "op", "pw", "", 0},
        {4, "65535", "op", "pw", "", 0},
    };
    // Both a quick and a named mode are run, so the rules apply whether or not a name is needed.
    for (const ConnectMode mode : {ConnectMode::kQuick, ConnectMode::kNew}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.port + " " + std::to_string(c.addressFields) + " " + c.message);
            ConnectDialogController dialog(mode);
            ConnectForm form = dialog.OnInitDialog().form;
            // A fresh dialog reports no address parts filled, which is what makes a blank address
            // fail.
            EXPECT_EQ(form.addressFields, 0) << "a fresh dialog's address is blank";
            form.address = {127, 0, 0, 1};
            form.addressFields = c.addressFields;
            form.port = c.port;
            form.user = c.user;
            form.password = c.password;
            form.name = "Gate";
            const auto failure = dialog.Validate(form);
            // On success the IP comes from the octets, not from any preset.
            if (*c.message == '\0') {
                EXPECT_FALSE(failure) << failure->message;
                EXPECT_EQ(dialog.Values().ip, "127.0.0.1");
            } else {
                ASSERT_TRUE(failure);
                EXPECT_EQ(failure->message, c.message);
                EXPECT_EQ(failure->field, c.field);
            }
        }
    }
    // PortNumber trims surrounding spaces before reading the number.
    EXPECT_EQ(PortNumber(" 8554 "), 8554);
}

// After a connect or an add that failed, the quick and new dialogs open with what the user typed,
// not the defaults.
TEST(ConnectDialogController, ARetryOpensWithWhatWasTyped) {
    // Both the quick and the named default-opening modes are checked in their retry form.
    const std::pair<ConnectMode, ConnectValues> cases[] = {
        {ConnectMode::kQuick, {"127.0.0.1", "8554", "op", "pw", "stream2", "QUICK"}},
        {ConnectMode::kNew, {"127.0.0.1", "8554", "op", "pw", "stream2", "Gate"}},
    };
    for (const auto& [mode, typed] : cases) {
        SCOPED_TRACE(typed.name);
        // The third argument marks a retry, which makes these modes load the given values instead
        // of their defaults.
        ConnectDialogController retry(mode, typed, true);
        const ConnectLayout layout = retry.OnInitDialog();
        ASSERT_TRUE(layout.address);
        EXPECT_EQ(*layout.address, (Octets{127, 0, 0, 1}));
        EXPECT_EQ(layout.form.addressFields, 4);
        EXPECT_EQ(layout.form.port, "8554");
        EXPECT_EQ(layout.form.user, "op");
        EXPECT_EQ(layout.form.password, "pw");
        EXPECT_EQ(layout.form.name, typed.name);
        EXPECT_EQ(layout.streamIndex, 1);
        // Focus stays where a fresh dialog of the same mode puts it.
        EXPECT_EQ(layout.focus, mode == ConnectMode::kQuick ? id::kAddress : id::kName);
        // The reopened form must validate unchanged and give back exactly what was typed,
        // "stream2" included.
        ASSERT_FALSE(retry.Validate(layout.form));
        EXPECT_EQ(retry.Values(), typed);
    }
}

// A session whose host the four fields cannot show keeps it through OK unless the user types
// an address; the dialog must not rewrite "cam.local" as "0.0.0.0".
TEST(ConnectDialogController, AHostTheFieldsCannotShowSurvivesOk) {
    // "cam.local" cannot be split into octets, so the address fields show zeros.
    const ConnectValues preset{"cam.local", "554", "op", "pw", "stream1", "Gate"};
    ConnectDialogController untouched(ConnectMode::kProperties, preset);
    ConnectForm form = untouched.OnInitDialog().form;
    // The unchanged form leaves the original host text in place.
    ASSERT_FALSE(untouched.Validate(form));
    EXPECT_EQ(untouched.Values().ip, "cam.local");

    // Typing a new address replaces the host text with the dotted octets.
    ConnectDialogController retyped(ConnectMode::kProperties, preset);
    form = retyped.OnInitDialog().form;
    form.address = {198, 51, 100, 9};
    ASSERT_FALSE(retyped.Validate(form));
    EXPECT_EQ(retyped.Values().ip, "198.51.100.9");

    ConnectDialogController wrapped(ConnectMode::kProperties,
                                    {"300.1.1.1", "554", "op", "pw", "stream1", "Gate"});
    form = wrapped.OnInitDialog().form;
    ASSERT_FALSE(wrapped.Validate(form));
    EXPECT_EQ(wrapped.Values().ip, "300.1.1.1");
}

}  // namespace
}  // namespace viewer

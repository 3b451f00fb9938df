// The IPv4 address field typed into with real key events, as the window system delivers them to
// whichever number has the focus, and pasted into by keys, a drop and a middle click.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/qt/ip_address_edit.h"

namespace platform {
namespace {

using Octets = IpAddressEdit::Octets;

// No widget: QTest delivers each key to the window with the focus, which hands it to its focus
// widget, as typing does.
QWidget* const kFocus = nullptr;

class IpAddressEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_window = std::make_unique<QWidget>();
        m_edit = new IpAddressEdit(m_window.get());
        m_edit->SetRefusalHandler([this](const QString& why) { m_refusals.push_back(why); });
        auto* layout = new QVBoxLayout(m_window.get());
        layout->addWidget(m_edit);
        layout->addWidget(new QLineEdit(m_window.get()));
        m_window->show();
        m_window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    }

    // Keys go where the focus is, one at a time, as typing does.
    void Type(const QString& keys) {
        m_edit->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(kFocus, keys);
    }

    // What the four numbers show must be what the field answers.
    std::optional<Octets> Shown() const {
        Octets shown{};
        for (int i = 0; i < 4; ++i) {
            bool ok = false;
            shown[static_cast<size_t>(i)] = m_edit->Field(i)->text().toInt(&ok);
            if (!ok) {
                return std::nullopt;
            }
        }
        return shown;
    }

    std::unique_ptr<QWidget> m_window;
    IpAddressEdit* m_edit = nullptr;
    std::vector<QString> m_refusals;
};

TEST_F(IpAddressEditTest, TypedAddressesFillTheFourNumbersAsTyped) {
    struct Case {
        const char* preset;  // null: blank
        const char* keys;
        Octets expected;
        bool refused = false;  // a number over 255 was typed
    };
    const Case cases[] = {
        {nullptr, "127.0.0.1", {127, 0, 0, 1}},
        {nullptr, "192.168.1.30", {192, 168, 1, 30}},
        {nullptr, "10.0.0.255", {10, 0, 0, 255}},
        {nullptr, "1.2.3.4", {1, 2, 3, 4}},
        // A third digit moves on by itself; no number ever takes more than 255.
        {nullptr, "192168001001", {192, 168, 1, 1}},
        // Never a shorter number than typed: over 255 shows 255, and the refusal says so.
        {nullptr, "999.1.1.1", {255, 1, 1, 1}, true},
        {nullptr, "300.1.1.1", {255, 1, 1, 1}, true},
        {nullptr, "1.256.1.1", {1, 255, 1, 1}, true},
        {nullptr, "1..2.3.4", {1, 2, 3, 4}},
        // Over an address already there, each number typed replaces the one it reaches.
        {"9.9.9.9", "127.0.0.1", {127, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        m_edit->SetOctets(std::nullopt);
        if (c.preset != nullptr) {
            ASSERT_TRUE(m_edit->PasteText(0, QString::fromLatin1(c.preset)));
            m_edit->Field(0)->selectAll();
        }
        Type(QString::fromLatin1(c.keys));
        QApplication::focusWidget()->clearFocus();  // the field's typing ends
        EXPECT_EQ(m_edit->FilledCount(), 4);
        EXPECT_EQ(Shown(), c.expected);
        EXPECT_EQ(m_edit->GetOctets(), c.expected);
        ASSERT_EQ(m_refusals.size(), c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_TRUE(m_refusals[0].contains(QStringLiteral("0 to 255")))
                << m_refusals[0].toStdString();
        }
        m_refusals.clear();
    }
}

TEST_F(IpAddressEditTest, BackspaceAtTheStartOfANumberGoesBackToThePreviousOne) {
    m_edit->SetOctets(std::nullopt);
    Type(QStringLiteral("1921"));
    QTest::keyClick(kFocus, Qt::Key_Backspace);
    QTest::keyClick(kFocus, Qt::Key_Backspace);
    QTest::keyClick(kFocus, Qt::Key_Backspace);
    QTest::keyClicks(kFocus, QStringLiteral("0.5"));
    EXPECT_EQ(m_edit->Field(0)->text(), QStringLiteral("190"));
    EXPECT_EQ(m_edit->Field(1)->text(), QStringLiteral("5"));
    EXPECT_EQ(m_edit->FilledCount(), 2);
}

// A paste beside digits already in a number makes a number nobody typed: the refusal names what
// was pasted and where, never the number that would have come of it, and the number keeps what it
// held (never 255, which would make a broadcast address of the box).
TEST_F(IpAddressEditTest, ARefusedPasteNamesWhatWasPasted) {
    struct Case {
        const char* before;
        int cursor;  // -1: the whole number selected
        const char* pasted;
        const char* after;
        const char* refusal;  // null: taken
    };
    const Case cases[] = {
        {"198", 1, "1234", "198",
         "\"1234\" pasted into 198 is not a valid entry. Please specify a value from 0 to 255."},
        {"30", 2, "9", "30",
         "\"9\" pasted into 30 is not a valid entry. Please specify a value from 0 to 255."},
        {"", 0, "1234", "", "1234 is not a valid entry. Please specify a value from 0 to 255."},
        {"198", -1, "300", "198",
         "300 is not a valid entry. Please specify a value from 0 to 255."},
        {"1", 1, "9", "19", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pasted) + " into " + c.before);
        m_refusals.clear();
        QLineEdit* field = m_edit->Field(0);
        field->setText(QString::fromLatin1(c.before));
        if (c.cursor < 0)
            field->selectAll();
        else
            field->setCursorPosition(c.cursor);
        EXPECT_EQ(m_edit->PasteText(0, QString::fromLatin1(c.pasted)), c.refusal == nullptr);
        EXPECT_EQ(field->text().toStdString(), c.after);
        ASSERT_EQ(m_refusals.size(), c.refusal != nullptr ? 1u : 0u);
        if (c.refusal != nullptr) {
            EXPECT_EQ(m_refusals[0].toStdString(), c.refusal);
        }
    }
}

// The ways text is pasted into a number: each brings it through the same rules.
enum class Way { Keys, Drop, MiddleClick };

class IpAddressEditPasteTest : public IpAddressEditTest, public ::testing::WithParamInterface<Way> {
protected:
    // Keys replace the selected number; a drop and a middle click go in where the pointer is,
    // here after the number.
    void Paste(int field, const QString& text) {
        QLineEdit* edit = m_edit->Field(field);
        const QPoint end(edit->width() - 1, edit->height() / 2);
        switch (GetParam()) {
            case Way::Keys:
                QApplication::clipboard()->setText(text);
                edit->setFocus(Qt::OtherFocusReason);
                edit->selectAll();
                QTest::keyClick(kFocus, Qt::Key_V, Qt::ControlModifier);
                break;
            case Way::Drop: {
                // As a drag from another program arrives: it enters the number, then drops on it.
                QMimeData data;
                data.setText(text);
                QDragEnterEvent enter(end, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(edit, &enter);
                ASSERT_TRUE(enter.isAccepted());
                QDropEvent drop(QPointF(end), Qt::CopyAction, &data, Qt::LeftButton,
                                Qt::NoModifier);
                QApplication::sendEvent(edit, &drop);
                break;
            }
            case Way::MiddleClick:
                QApplication::clipboard()->setText(text, QClipboard::Selection);
                QTest::mouseClick(edit, Qt::MiddleButton, Qt::NoModifier, end);
                break;
        }
    }
};

// A paste is taken only as what it plainly means: a number into its own field as if typed, or a
// whole address into all four. Anything else is refused out loud and leaves every field as it was,
// so no address is made that nobody gave.
TEST_P(IpAddressEditPasteTest, PastesAreTakenAsMeantOrRefusedOutLoud) {
    if (GetParam() == Way::MiddleClick && !QGuiApplication::clipboard()->supportsSelection()) {
        GTEST_SKIP() << "no selection to paste on this platform";
    }
    struct Case {
        const char* text;
        const char* preset;  // null: blank
        int field;           // where the paste goes; for keys the focus, its number selected
        const char* shown[4];
        const char* refusal = nullptr;  // what the refusal says; nothing: taken
        bool keysOnly = false;          // replaces the selected number, which a pointer does not
    };
    const char* const kPreset = "198.51.100.255";
    const Case cases[] = {
        {"198.51.100.7", nullptr, 0, {"198", "51", "100", "7"}},
        {" 198.51.100.7\n", nullptr, 2, {"198", "51", "100", "7"}},  // from the first number
        {"10.0.0.1", kPreset, 3, {"10", "0", "0", "1"}},
        {"12", nullptr, 1, {"", "12", "", ""}},
        {"7", kPreset, 3, {"198", "51", "100", "7"}, nullptr, true},
        {"300", nullptr, 1, {"", "", "", ""}, "0 to 255"},
        {"1234", nullptr, 2, {"", "", "", ""}, "1234 is not a valid entry"},
        // Keys replace the 51, a pointer pastes after it: either way the paste is named, and the
        // 51 stays.
        {"1234", kPreset, 1, {"198", "51", "100", "255"}, "1234"},
        {"300", kPreset, 2, {"198", "51", "100", "255"}, "0 to 255"},
        // Fewer or more parts than an address: never spread over the numbers.
        {"1.2.3", kPreset, 0, {"198", "51", "100", "255"}, "\"1.2.3\" is not an IP address"},
        {"100.7", nullptr, 2, {"", "", "", ""}, "is not an IP address"},
        {"1.2.3.4.5", nullptr, 0, {"", "", "", ""}, "is not an IP address"},
        {"198.51.300.7", nullptr, 0, {"", "", "", ""}, "300 is not a valid entry"},
        {"300.1.1.1", nullptr, 0, {"", "", "", ""}, "0 to 255"},
        {"fe80::1", kPreset, 0, {"198", "51", "100", "255"}, "\"fe80::1\" is not an IPv4 address"},
        {"camera", kPreset, 1, {"198", "51", "100", "255"}, "\"camera\" is not an IP address"},
        {"cam.example.local", nullptr, 0, {"", "", "", ""}, "is not an IP address"},
    };
    for (const Case& c : cases) {
        if (c.keysOnly && GetParam() != Way::Keys) {
            continue;
        }
        SCOPED_TRACE(c.text);
        m_edit->SetOctets(std::nullopt);
        if (c.preset != nullptr) {
            ASSERT_TRUE(m_edit->PasteText(0, QString::fromLatin1(c.preset)));
        }
        Paste(c.field, QString::fromLatin1(c.text));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(m_edit->Field(i)->text().toStdString(), c.shown[i]) << i;
        }
        EXPECT_EQ(m_refusals.size(), c.refusal != nullptr ? 1u : 0u);
        if (c.refusal != nullptr && !m_refusals.empty()) {
            EXPECT_TRUE(m_refusals[0].contains(QString::fromLatin1(c.refusal)))
                << m_refusals[0].toStdString();
        }
        m_refusals.clear();
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, IpAddressEditPasteTest,
                         ::testing::Values(Way::Keys, Way::Drop, Way::MiddleClick),
                         [](const ::testing::TestParamInfo<Way>& info) {
                             switch (info.param) {
                                 case Way::Keys:
                                     return "Keys";
                                 case Way::Drop:
                                     return "Drop";
                                 case Way::MiddleClick:
                                     return "MiddleClick";
                             }
                             return "";
                         });

}  // namespace
}  // namespace platform

// The IPv4 address field typed into with real key events, as the window system delivers them to
// whichever number has the focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <optional>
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

TEST_F(IpAddressEditTest, PastedDottedAddressesFillTheNumbers) {
    struct Case {
        const char* text;
        int field;  // where the focus is when pasting
        const char* shown[4];
        const char* refusal = nullptr;  // what the refusal says; nothing: taken
    };
    const Case cases[] = {
        {"198.51.100.7", 0, {"198", "51", "100", "7"}},
        {" 198.51.100.7\n", 2, {"198", "51", "100", "7"}},  // a whole address starts at the first
        {"100.7", 2, {"", "", "100", "7"}},
        {"12", 1, {"", "12", "", ""}},
        {"1.2.3.4.5", 0, {"", "", "", ""}, "is not an IP address"},
        {"198.51.300.7", 0, {"", "", "", ""}, "300 is not a valid entry"},
        {"300.1.1.1", 0, {"", "", "", ""}, "0 to 255"},
        {"cam.example", 0, {"", "", "", ""}, "is not an IP address"},
        {"100.7.1", 2, {"", "", "", ""}, "is not an IP address"},
        {"300", 1, {"", "255", "", ""}, "0 to 255"},  // as if typed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        m_edit->SetOctets(std::nullopt);
        QApplication::clipboard()->setText(QString::fromLatin1(c.text));
        m_edit->Field(c.field)->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(kFocus, Qt::Key_V, Qt::ControlModifier);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(m_edit->Field(i)->text(), QString::fromLatin1(c.shown[i])) << i;
        }
        ASSERT_EQ(m_refusals.size(), c.refusal != nullptr ? 1u : 0u);
        if (c.refusal != nullptr) {
            EXPECT_TRUE(m_refusals[0].contains(QString::fromLatin1(c.refusal)))
                << m_refusals[0].toStdString();
        }
        m_refusals.clear();
    }
}

}  // namespace
}  // namespace platform

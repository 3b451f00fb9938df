#pragma once
// An IPv4 address field of four numbers (0 to 255); a blank number reads as 0. Shared by the
// finder's and the desktop viewer's dialogs. Typed as users type addresses: "." moves on to the
// next number, a third digit moves on by itself, and a whole address pasted or dropped fills the
// numbers. Nothing typed is dropped in silence: a number typed over 255 shows 255 and the refusal
// says why; a paste (or drop) that no number can hold is refused with a message and leaves every
// number as it was.
#include <QFrame>
#include <QString>
#include <array>
#include <functional>
#include <optional>

class QLineEdit;

namespace platform {

class IpAddressEdit final : public QFrame {
public:
    using Octets = std::array<int, 4>;

    explicit IpAddressEdit(QWidget* parent = nullptr);

    // Nothing leaves every number blank.
    void SetOctets(const std::optional<Octets>& octets);
    Octets GetOctets() const;
    // How many of the four numbers hold a value: 0 when blank, 4 when complete.
    int FilledCount() const;
    QLineEdit* Field(int i) const { return m_fields[static_cast<size_t>(i)]; }

    // Text as a paste (keys, menu, middle click or drop) brings it into number `field`: a number
    // goes into that field as if typed, a whole dotted address fills the four numbers; anything
    // else (part of an address, an IPv6 address, a name) is refused with a message. False when
    // nothing was taken.
    bool PasteText(int field, const QString& text);

    // Shows why a typed number or a paste was refused; nothing: a tooltip at the number.
    void SetRefusalHandler(std::function<void(const QString& why)> show) {
        m_showRefusal = std::move(show);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int IndexOf(const QObject* field) const;
    void MoveTo(int field);
    void OnEdited(int field);
    void ShowContextMenu(int field, const QPoint& at);
    void Refuse(int field, const QString& why);
    // A number over 255 (typed or pasted) shows 255 in its field, and the refusal says why.
    void ShowOverRange(int field, const QString& why);

    std::array<QLineEdit*, 4> m_fields{};
    bool m_movedOn = false;  // the last key filled a number and moved on to the next
    std::function<void(const QString&)> m_showRefusal;
};

}  // namespace platform

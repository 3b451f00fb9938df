#pragma once
// An IPv4 address field of four numbers (0 to 255); a blank number reads as 0. Shared by the
// finder's and the desktop viewer's dialogs.
#include <QFrame>
#include <array>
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
    QLineEdit* Field(int i) const { return m_fields[static_cast<size_t>(i)]; }

private:
    std::array<QLineEdit*, 4> m_fields{};
};

}  // namespace platform

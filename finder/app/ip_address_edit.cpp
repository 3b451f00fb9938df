/*
 * Builds an address edit as a framed row of borderless line edits, one per element of m_parts,
 * with a dot label between neighbours. Each part takes at most three characters and has a 0 to 255
 * integer validator. SetOctets fills or clears every part, and GetOctets reads each part back,
 * giving 0 for any part that is empty or does not parse.
 */
#include "ip_address_edit.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>

IpAddressEdit::IpAddressEdit(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(0);
    for (size_t i = 0; i < m_parts.size(); ++i) {
        auto* part = new QLineEdit(this);
        part->setObjectName(QString::number(i));
        part->setFrame(false);
        part->setMaxLength(3);
        part->setAlignment(Qt::AlignCenter);
        part->setValidator(new QIntValidator(0, 255, part));
        // The width of "0000" leaves some room beyond the three digits a part can hold.
        part->setFixedWidth(part->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
        layout->addWidget(part);
        if (i + 1 < m_parts.size()) {
            layout->addWidget(new QLabel(QStringLiteral("."), this));
        }
        m_parts[i] = part;
    }
    layout->addStretch(1);
}

void IpAddressEdit::SetOctets(const std::optional<Octets>& octets) {
    for (size_t i = 0; i < m_parts.size(); ++i) {
        // nullopt clears every part rather than writing zeros.
        m_parts[i]->setText(octets ? QString::number((*octets)[i]) : QString());
    }
}

IpAddressEdit::Octets IpAddressEdit::GetOctets() const {
    Octets octets{};
    for (size_t i = 0; i < m_parts.size(); ++i) {
        bool ok = false;
        const int value = m_parts[i]->text().toInt(&ok);
        octets[i] = ok ? value : 0;
    }
    return octets;
}

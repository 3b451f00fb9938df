#include "platform/qt/ip_address_edit.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>

namespace platform {

IpAddressEdit::IpAddressEdit(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(0);
    for (size_t i = 0; i < m_fields.size(); ++i) {
        auto* field = new QLineEdit(this);
        field->setObjectName(QString::number(i));
        field->setFrame(false);
        field->setMaxLength(3);
        field->setAlignment(Qt::AlignCenter);
        field->setValidator(new QIntValidator(0, 255, field));
        field->setFixedWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
        layout->addWidget(field);
        if (i + 1 < m_fields.size()) {
            layout->addWidget(new QLabel(QStringLiteral("."), this));
        }
        m_fields[i] = field;
    }
    layout->addStretch(1);
}

void IpAddressEdit::SetOctets(const std::optional<Octets>& octets) {
    for (size_t i = 0; i < m_fields.size(); ++i) {
        m_fields[i]->setText(octets ? QString::number((*octets)[i]) : QString());
    }
}

IpAddressEdit::Octets IpAddressEdit::GetOctets() const {
    Octets octets{};
    for (size_t i = 0; i < m_fields.size(); ++i) {
        bool ok = false;
        const int value = m_fields[i]->text().toInt(&ok);
        octets[i] = ok ? value : 0;
    }
    return octets;
}

}  // namespace platform

#include "platform/qt/ip_address_edit.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QStringList>
#include <QToolTip>
#include <QValidator>
#include <memory>
#include <utility>

namespace platform {
namespace {

constexpr int kDigits = 3;

// One number of a dotted address as typed: one to three digits, at most 255.
std::optional<int> NumberOf(const QString& text) {
    if (text.isEmpty() || text.size() > kDigits) {
        return std::nullopt;
    }
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    const int value = text.toInt();
    return value <= 255 ? std::optional<int>(value) : std::nullopt;
}

bool AllDigits(const QString& text) {
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return !text.isEmpty();
}

// Digits of one number. A third digit that makes more than 255 gets through, so the field can
// say it refuses it (and show 255) rather than drop it unseen.
class OctetValidator final : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        if (input.isEmpty()) {
            return Intermediate;
        }
        if (NumberOf(input)) {
            return Acceptable;
        }
        return input.size() <= kDigits && AllDigits(input) ? Intermediate : Invalid;
    }
};

QString OverRange(const QString& number) {
    return number + QStringLiteral(" is not a valid entry. Please specify a value from 0 to 255.");
}

}  // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(0);
    for (size_t i = 0; i < m_fields.size(); ++i) {
        auto* field = new QLineEdit(this);
        field->setObjectName(QString::number(i));
        field->setFrame(false);
        field->setMaxLength(kDigits);
        field->setAlignment(Qt::AlignCenter);
        field->setValidator(new OctetValidator(field));
        field->setFixedWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
        field->installEventFilter(this);
        const int index = static_cast<int>(i);
        connect(field, &QLineEdit::textEdited, this, [this, index] { OnEdited(index); });
        // "010" reads as 10: show it as it is used.
        connect(field, &QLineEdit::editingFinished, this, [field] {
            if (const auto value = NumberOf(field->text());
                value && field->text() != QString::number(*value)) {
                field->setText(QString::number(*value));
            }
        });
        layout->addWidget(field);
        if (i + 1 < m_fields.size()) {
            layout->addWidget(new QLabel(QStringLiteral("."), this));
        }
        m_fields[i] = field;
    }
    layout->addStretch(1);
    setFocusProxy(m_fields[0]);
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

int IpAddressEdit::FilledCount() const {
    int filled = 0;
    for (const QLineEdit* field : m_fields) {
        filled += field->text().isEmpty() ? 0 : 1;
    }
    return filled;
}

bool IpAddressEdit::PasteText(int field, const QString& text) {
    if (field < 0 || field >= static_cast<int>(m_fields.size())) {
        return false;
    }
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    const QString shown = trimmed.left(40);
    QLineEdit* target = m_fields[static_cast<size_t>(field)];
    if (AllDigits(trimmed)) {
        // A number goes in as typed, where it is pasted: too big for one number, it is refused.
        const bool selected = target->hasSelectedText();
        const int at = selected ? target->selectionStart() : target->cursorPosition();
        const QString kept = target->text();
        const QString result =
            QString(kept).replace(at, selected ? target->selectionLength() : 0, trimmed);
        if (!NumberOf(result)) {
            // Pasted beside digits already there, the number made is not one the user gave:
            // the refusal names what was pasted and where. The number keeps what it held, so a
            // refused paste never leaves an address nobody gave (255 would be a broadcast).
            Refuse(field, result == trimmed
                              ? OverRange(shown)
                              : QStringLiteral("\"%1\" pasted into %2 is not a valid entry. "
                                               "Please specify a value from 0 to 255.")
                                    .arg(shown, kept));
            return false;
        }
        const QString before = target->text();
        target->insert(trimmed);
        return target->text() != before;
    }
    const QStringList parts = trimmed.split(QLatin1Char('.'));
    if (parts.size() != static_cast<qsizetype>(m_fields.size())) {
        // A name, a part of an address, or an IPv6 address: nothing here can hold it as meant.
        Refuse(field, trimmed.contains(QLatin1Char(':'))
                          ? QStringLiteral("\"%1\" is not an IPv4 address.").arg(shown)
                          : QStringLiteral("\"%1\" is not an IP address.").arg(shown));
        return false;
    }
    Octets values{};
    for (size_t i = 0; i < values.size(); ++i) {
        const auto value = NumberOf(parts[static_cast<qsizetype>(i)]);
        if (!value) {
            const QString& part = parts[static_cast<qsizetype>(i)];
            Refuse(
                field,
                AllDigits(part)
                    ? QStringLiteral("\"%1\" is not an IP address: %2").arg(shown, OverRange(part))
                    : QStringLiteral("\"%1\" is not an IP address.").arg(shown));
            return false;
        }
        values[i] = *value;
    }
    SetOctets(values);
    QLineEdit* last = m_fields.back();
    last->setFocus(Qt::OtherFocusReason);
    last->end(false);
    return true;
}

int IpAddressEdit::IndexOf(const QObject* field) const {
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i] == field) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void IpAddressEdit::MoveTo(int field) {
    QLineEdit* next = m_fields[static_cast<size_t>(field)];
    next->setFocus(Qt::OtherFocusReason);
    next->selectAll();
}

void IpAddressEdit::Refuse(int field, const QString& why) {
    if (m_showRefusal) {
        m_showRefusal(why);
        return;
    }
    QLineEdit* edit = m_fields[static_cast<size_t>(field)];
    QToolTip::showText(edit->mapToGlobal(QPoint(0, edit->height())), why, edit);
}

void IpAddressEdit::ShowOverRange(int field, const QString& why) {
    // The number stays here, at the most it can be, for the user to see and correct.
    QLineEdit* edit = m_fields[static_cast<size_t>(field)];
    edit->setText(QStringLiteral("255"));
    edit->selectAll();
    Refuse(field, why);
}

void IpAddressEdit::OnEdited(int field) {
    QLineEdit* edit = m_fields[static_cast<size_t>(field)];
    if (AllDigits(edit->text()) && !NumberOf(edit->text())) {
        ShowOverRange(field, OverRange(edit->text()));
        return;
    }
    if (field + 1 < static_cast<int>(m_fields.size()) && edit->text().size() == kDigits &&
        edit->cursorPosition() == kDigits) {
        MoveTo(field + 1);
        m_movedOn = true;
    }
}

void IpAddressEdit::ShowContextMenu(int field, const QPoint& at) {
    QLineEdit* edit = m_fields[static_cast<size_t>(field)];
    std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
    for (QAction* action : menu->actions()) {
        if (action->objectName() == QLatin1String("edit-paste")) {
            // The field alone would refuse a dotted address: the paste goes through the address.
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this,
                    [this, field] { PasteText(field, QGuiApplication::clipboard()->text()); });
        }
    }
    menu->exec(at);
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
    const int field = IndexOf(watched);
    if (field < 0) {
        return QFrame::eventFilter(watched, event);
    }
    QLineEdit* edit = m_fields[static_cast<size_t>(field)];
    if (event->type() == QEvent::ContextMenu) {
        ShowContextMenu(field, static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    if (event->type() == QEvent::Drop) {
        // A drop brings text as a paste does; only digits moved within their own number are
        // left to the number, as nothing new comes in.
        auto* drop = static_cast<QDropEvent*>(event);
        if (drop->source() != edit && drop->mimeData()->hasText() && !edit->isReadOnly()) {
            edit->setFocus(Qt::MouseFocusReason);
            edit->setCursorPosition(edit->cursorPositionAt(drop->position().toPoint()));
            if (PasteText(field, drop->mimeData()->text())) {
                drop->acceptProposedAction();
            } else {
                // Refused: the source keeps what was dragged from it.
                drop->setDropAction(Qt::IgnoreAction);
                drop->ignore();
            }
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton &&
        QGuiApplication::clipboard()->supportsSelection()) {
        // The selection pasted where the press put the cursor, as a paste.
        if (!edit->isReadOnly()) {
            edit->deselect();
            PasteText(field, QGuiApplication::clipboard()->text(QClipboard::Selection));
        }
        return true;
    }
    if (event->type() != QEvent::KeyPress) {
        return QFrame::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const bool movedOn = std::exchange(m_movedOn, false);
    if (key->matches(QKeySequence::Paste)) {
        if (!edit->isReadOnly()) {
            PasteText(field, QGuiApplication::clipboard()->text());
        }
        return true;
    }
    const bool last = field + 1 == static_cast<int>(m_fields.size());
    if (key->text() == QLatin1String(".")) {
        // After a third digit moved on by itself, the "." that follows it is already done.
        if (!movedOn && !last && !edit->text().isEmpty()) {
            MoveTo(field + 1);
        }
        return true;
    }
    if (key->key() == Qt::Key_Backspace && field > 0 && edit->cursorPosition() == 0 &&
        !edit->hasSelectedText()) {
        QLineEdit* previous = m_fields[static_cast<size_t>(field - 1)];
        previous->setFocus(Qt::OtherFocusReason);
        previous->end(false);
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace platform

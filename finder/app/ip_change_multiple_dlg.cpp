/*
 * Implements the multi-camera IP Change dialog as the view of an IpChangeMultipleController held
 * by value. The controller keeps one ChangeRow per camera and calls back here to redraw a row,
 * enable buttons, open the single-camera settings dialog, ask questions and end the dialog. The
 * table gets one row per camera, with every cell item made up front and then filled from the
 * controller. Double-clicks, Batch and Change go to the controller. Cancel, Escape and the close
 * button all go through reject, which leaves the outcome to the controller until EndDialog has
 * run.
 */
#include "finder/app/ip_change_multiple_dlg.h"

#include <QBrush>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "finder/app/ip_change_single_dlg.h"

namespace id = finder::ip_change_multiple_id;

namespace {

QString Latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// This padding is added both to each column's measured width and to the list's minimum width.
constexpr int kListWidthPadding = 24;
// The list's base height; a positive extraHeight is added to it, and a negative one is treated as
// zero.
constexpr int kListHeight = 220;

}  // namespace

CIPChangeMultipleDlg::CIPChangeMultipleDlg(const IpChangeDialogsSetup& setup,
                                           const std::vector<finder::ListedCamera>& cameras,
                                           std::vector<finder::ListedAddress> listed,
                                           finder::IpChangeMultipleController::WriteBack writeBack,
                                           int extraHeight, QWidget* parent)
    : QDialog(parent),
      m_setup(setup),
      m_controller(*this, m_timers, *setup.prompt, setup.link, cameras, std::move(writeBack),
                   setup.multiple, std::move(listed)) {
    setWindowTitle(QStringLiteral("IP Change"));
    m_list = new QTableWidget(static_cast<int>(cameras.size()), finder::kChangeColumnCount, this);
    m_list->setObjectName(QString::number(id::kChangeList));
    m_list->setShowGrid(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setDefaultSectionSize(20);
    int width = 0;
    for (int c = 0; c < finder::kChangeColumnCount; ++c) {
        const finder::ChangeColumnLayout& column = finder::kChangeColumns[static_cast<size_t>(c)];
        m_list->setHorizontalHeaderItem(c, new QTableWidgetItem(QString::fromLatin1(column.title)));
        // Widths are measured on sample texts: a full MAC for the MAC column, the widest dotted
        // address for the address-through-gateway columns, and the title for the rest. For
        // example, a layout width of 90 and a measured width of 110 give a column of 134.
        const int needed = m_list->fontMetrics().horizontalAdvance(
            c == finder::kColumnMac ? QStringLiteral("00:1A:2B:00:00:00")
            : c >= finder::kColumnIpAddress && c <= finder::kColumnGateway
                ? QStringLiteral("255.255.255.255")
                : QString::fromLatin1(column.title));
        m_list->setColumnWidth(c, std::max(column.width, needed + kListWidthPadding));
        width += m_list->columnWidth(c);
    }
    for (int r = 0; r < m_list->rowCount(); ++r) {
        for (int c = 0; c < finder::kChangeColumnCount; ++c) {
            auto* item = new QTableWidgetItem;
            if (finder::kChangeColumns[static_cast<size_t>(c)].centred) {
                item->setTextAlignment(Qt::AlignCenter);
            }
            m_list->setItem(r, c, item);
        }
        // Every item of this row exists by now, so RowChanged fills the whole row from the
        // controller.
        RowChanged(r);
    }
    m_list->setMinimumSize(width + 2 * m_list->frameWidth() + kListWidthPadding,
                           kListHeight + std::max(0, extraHeight));
    connect(m_list, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { m_controller.OnRowDoubleClick(row); });

    m_buttons[0] = new QPushButton(QStringLiteral("Batch"), this);
    m_buttons[0]->setObjectName(QString::number(id::kBatch));
    m_buttons[1] = new QPushButton(QStringLiteral("Change"), this);
    m_buttons[1]->setObjectName(QString::number(id::kChange));
    m_buttons[2] = new QPushButton(QStringLiteral("Cancel"), this);
    m_buttons[2]->setObjectName(QString::number(id::kCancel));
    for (QPushButton* button : m_buttons) {
        button->setAutoDefault(false);
    }
    connect(m_buttons[0], &QPushButton::clicked, this, [this] { m_controller.OnBatch(); });
    connect(m_buttons[1], &QPushButton::clicked, this, [this] { m_controller.OnChange(); });
    // Cancel goes through reject, the same path as Escape and the close button.
    connect(m_buttons[2], &QPushButton::clicked, this, &CIPChangeMultipleDlg::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_buttons[0]);
    buttons->addStretch(1);
    buttons->addWidget(m_buttons[1]);
    buttons->addWidget(m_buttons[2]);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
}

CIPChangeMultipleDlg::~CIPChangeMultipleDlg() = default;

void CIPChangeMultipleDlg::RowChanged(int row) {
    if (row < 0 || row >= m_list->rowCount()) {
        return;
    }
    const finder::ChangeRow& r = m_controller.Rows()[static_cast<size_t>(row)];
    for (int c = 0; c < finder::kChangeColumnCount; ++c) {
        QTableWidgetItem* item = m_list->item(row, c);
        if (item == nullptr) {
            return;  // still being built
        }
        item->setText(Latin1(r.cells[static_cast<size_t>(c)]));
        const finder::CellColour colour =
            c == finder::kColumnMac ? finder::CellColour::kDefault
                                    : finder::CellColourOf(r.record[static_cast<size_t>(c)]);
        if (colour == finder::CellColour::kDefault) {
            // Clearing the foreground role lets the view's own text colour apply again, so a cell
            // coloured earlier goes back to normal.
            item->setData(Qt::ForegroundRole, QVariant());
        } else {
            const finder::Rgb rgb = finder::RgbOf(colour);
            item->setForeground(QBrush(QColor(rgb.r, rgb.g, rgb.b)));
        }
    }
}

void CIPChangeMultipleDlg::EnableButtons(bool enabled) {
    for (QPushButton* button : m_buttons) {
        button->setEnabled(enabled);
    }
}

std::optional<finder::IpChangeValues> CIPChangeMultipleDlg::EditSettings(
    const finder::IpChangeSetup& setup) {
    // credentials is dereferenced, so it must be set. The controller's accepted values are
    // returned only when the single-camera dialog is accepted.
    CIPChangeSingleDlg dialog(setup, *m_setup.credentials, *m_setup.prompt, m_setup.single, this);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.Controller().Accepted();
}

bool CIPChangeMultipleDlg::AskYesNo(std::string_view question) {
    if (m_setup.ask) {
        return m_setup.ask(question);
    }
    // The question is shown as plain text, so nothing in it is read as markup.
    QMessageBox box(QMessageBox::Question, windowTitle(), Latin1(question),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

void CIPChangeMultipleDlg::EndDialog(bool ok) {
    // Once m_ending is set, a later reject() closes the dialog directly instead of asking the
    // controller.
    m_ending = true;
    done(ok ? QDialog::Accepted : QDialog::Rejected);
}

void CIPChangeMultipleDlg::reject() {
    if (m_ending) {
        QDialog::reject();
        return;
    }
    // While a change is under way the dialog stays: its rows are still waiting for replies.
    m_controller.OnCancel();
}

/*
 * Implements the Update dialog as the CameraSetupView that its CameraSetupController drives. The
 * controller owns the rows and the work, and it calls back here to redraw one row or all rows,
 * append to the log, enable buttons, ask yes/no questions, open the file, address-range and
 * credential dialogs, and end the dialog. User actions go the other way: each button, the context
 * menu's Add and each check-mark edit calls one controller method. The controller is made after
 * every widget it reports to. m_filling marks the table writes made here, so that the itemChanged
 * handler ignores them.
 */
#include "finder/app/camera_setup_dlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "finder/app/update_small_dlgs.h"

namespace id = finder::camera_setup_id;

namespace {

QString Latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

CCameraSetupDlg::CCameraSetupDlg(const CameraSetupDlgSetup& setup,
                                 const std::vector<finder::CameraRow>& cameras, int mainListRows,
                                 QWidget* parent)
    : QDialog(parent), m_setup(setup) {
    setWindowTitle(QStringLiteral("Update"));
    // The column count is fixed; rows stay at zero until RowsReset sizes the table from the
    // controller's rows.
    m_list = new QTableWidget(0, finder::kSetupColumnCount, this);
    m_list->setObjectName(QString::number(id::kList));
    m_list->setShowGrid(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setDefaultSectionSize(20);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    int width = 0;
    for (int c = 0; c < finder::kSetupColumnCount; ++c) {
        const finder::SetupColumnLayout& column = finder::kSetupColumns[static_cast<size_t>(c)];
        m_list->setHorizontalHeaderItem(c, new QTableWidgetItem(QString::fromLatin1(column.title)));
        // The status column's width depends on the main list's row count. Any column whose width
        // comes out as zero is hidden and adds nothing to the total.
        const int columnWidth =
            c == finder::kSetupStatus ? finder::SetupStatusWidth(mainListRows) : column.width;
        m_list->setColumnWidth(c, columnWidth);
        m_list->setColumnHidden(c, columnWidth == 0);
        width += columnWidth;
    }
    // The minimum width is the column total plus both frame edges plus 24. For example, columns
    // summing to 600 with a 1-pixel frame give 626.
    m_list->setMinimumWidth(width + 2 * m_list->frameWidth() + 24);
    connect(m_list, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        // Setting text and check states from the code also fires itemChanged; without the
        // m_filling guard, every redraw would write check marks back to the controller. Only
        // column 0 holds a check box.
        if (m_filling || item->column() != 0)
            return;
        m_controller->SetChecked(item->row(), item->checkState() == Qt::Checked);
        // The redraw reads the controller's row, so the box ends up showing whatever check state
        // the controller kept.
        RowChanged(item->row());  // a busy dialog keeps its check marks
    });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        QAction* add = menu.addAction(QStringLiteral("Add"));
        add->setObjectName(QString::number(id::kAddCommand));
        // exec returns the picked action, or null when the menu is dismissed; only Add reaches the
        // controller.
        if (menu.exec(m_list->viewport()->mapToGlobal(at)) == add)
            m_controller->OnAdd();
    });

    m_log = new QPlainTextEdit(this);
    m_log->setObjectName(QString::number(id::kLog));
    m_log->setReadOnly(true);
    // Read-only, yet painted like an active edit: black on white.
    QPalette palette = m_log->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    m_log->setPalette(palette);

    // With auto-default off, no button becomes the dialog's default on gaining focus, so Return
    // presses none of them.
    auto button = [this](int controlId, const char* text) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::number(controlId));
        b->setAutoDefault(false);
        return b;
    };
    m_update = button(id::kUpdate, "Update");
    m_reboot = button(id::kReboot, "Reboot");
    QPushButton* authentication = button(id::kAuthentication, "Authentication");
    QPushButton* close = button(id::kClose, "Close");
    connect(m_update, &QPushButton::clicked, this, [this] { m_controller->OnUpdate(); });
    connect(m_reboot, &QPushButton::clicked, this, [this] { m_controller->OnReboot(); });
    connect(authentication, &QPushButton::clicked, this,
            [this] { m_controller->OnAuthentication(); });
    connect(close, &QPushButton::clicked, this, [this] { m_controller->OnClose(); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(authentication);
    buttons->addStretch(1);
    buttons->addWidget(m_update);
    buttons->addWidget(m_reboot);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 2);
    layout->addWidget(m_log, 1);
    layout->addLayout(buttons);

    // prompt and dispatcher are dereferenced here, so both must be set. The controller is given
    // this dialog as its view, so it is built only after all the widgets above exist.
    m_controller = std::make_unique<finder::CameraSetupController>(
        static_cast<finder::CameraSetupView&>(*this), m_timers, *setup.prompt, *setup.dispatcher,
        setup.link, cameras, finder::InstanceWorkerFactory(setup.firmware), setup.timing);
    // RowsReset reads m_controller, so it has to come after the controller is made.
    RowsReset();
}

CCameraSetupDlg::~CCameraSetupDlg() {
    // The workers are stopped and joined before the widgets go.
    m_controller.reset();
}

void CCameraSetupDlg::RowsReset() {
    // Creating items and setting their flags fires itemChanged; m_filling keeps that from reaching
    // the controller.
    m_filling = true;
    const auto& rows = m_controller->Rows();
    m_list->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < m_list->rowCount(); ++r) {
        for (int c = 0; c < finder::kSetupColumnCount; ++c) {
            // Cells that already have an item are kept, so a reset only builds items for rows
            // added since the last one.
            if (m_list->item(r, c) != nullptr)
                continue;
            auto* item = new QTableWidgetItem;
            const int align = finder::kSetupColumns[static_cast<size_t>(c)].align;
            // The layout's align value picks the alignment: above zero is right, zero is centred,
            // below zero is left.
            item->setTextAlignment(Qt::AlignVCenter | (align > 0    ? Qt::AlignRight
                                                       : align == 0 ? Qt::AlignHCenter
                                                                    : Qt::AlignLeft));
            if (c == 0)
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            m_list->setItem(r, c, item);
        }
        // Each row gets one progress bar in the status column, on a 0 to 100 scale that matches
        // the row's percent.
        if (m_list->cellWidget(r, finder::kSetupStatus) == nullptr) {
            auto* bar = new QProgressBar(m_list);
            bar->setRange(0, 100);
            bar->setTextVisible(true);
            m_list->setCellWidget(r, finder::kSetupStatus, bar);
        }
    }
    // m_filling is cleared before the redraw loop, since RowChanged sets and clears it on its own.
    m_filling = false;
    for (int r = 0; r < m_list->rowCount(); ++r)
        RowChanged(r);
    FitColumns();
}

void CCameraSetupDlg::FitColumns() {
    int width = 0;
    for (int c = 0; c < finder::kSetupColumnCount; ++c) {
        if (m_list->isColumnHidden(c))
            continue;
        // A whole MAC and a whole title; the status column keeps the width its bars were given.
        if (c != finder::kSetupStatus) {
            // Fitting to contents first and then taking the larger of that and the layout width
            // means a column never gets narrower than its layout width. For example, a layout
            // width of 80 with contents of 120 gives 120; contents of 50 give 80.
            m_list->resizeColumnToContents(c);
            m_list->setColumnWidth(c, std::max(finder::kSetupColumns[static_cast<size_t>(c)].width,
                                               m_list->columnWidth(c)));
        }
        width += m_list->columnWidth(c);
    }
    m_list->setMinimumWidth(width + 2 * m_list->frameWidth() + 24);
}

void CCameraSetupDlg::RowChanged(int row) {
    // Rows outside the table are ignored, and so is any call while m_controller is null, as before
    // it is made or after the destructor's reset.
    if (row < 0 || row >= m_list->rowCount() || m_controller == nullptr)
        return;
    const finder::SetupRow& r = m_controller->Rows()[static_cast<size_t>(row)];
    m_filling = true;
    for (int c = 0; c < finder::kSetupColumnCount; ++c) {
        if (QTableWidgetItem* item = m_list->item(row, c))
            item->setText(Latin1(r.texts[static_cast<size_t>(c)]));
    }
    if (QTableWidgetItem* first = m_list->item(row, 0))
        first->setCheckState(r.checked ? Qt::Checked : Qt::Unchecked);
    if (auto* bar = qobject_cast<QProgressBar*>(m_list->cellWidget(row, finder::kSetupStatus))) {
        bar->setValue(r.percent);
        // The status text over the bar; '%' would be read as a placeholder.
        bar->setFormat(Latin1(r.texts[finder::kSetupStatus]).replace('%', QStringLiteral("%%")));
    }
    m_filling = false;
}

void CCameraSetupDlg::AppendLog(std::string_view text) {
    QTextCursor cursor = m_log->textCursor();
    cursor.movePosition(QTextCursor::End);
    // The log's own line breaks are CR LF; the edit takes LF.
    cursor.insertText(Latin1(text).remove(QLatin1Char('\r')));
    m_log->setTextCursor(cursor);
    // Scrolls so that the newest log text stays in view.
    m_log->ensureCursorVisible();
}

void CCameraSetupDlg::EnableButtons(bool enabled) {
    m_update->setEnabled(enabled);
    m_reboot->setEnabled(enabled);
}

bool CCameraSetupDlg::AskYesNo(std::string_view question) {
    // A set ask function replaces the message box entirely; the box shows the question as plain
    // text.
    if (m_setup.ask)
        return m_setup.ask(question);
    QMessageBox box(QMessageBox::Question, windowTitle(), Latin1(question),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

std::optional<finder::UpdateFiles> CCameraSetupDlg::ChooseFiles() {
    // Each chooser gives nullopt when its dialog is not accepted, so the controller receives no
    // choice.
    CUpdateFileSetDlg dialog(*m_setup.prompt, this);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Value();
}

std::optional<finder::AddressRangeChoice> CCameraSetupDlg::ChooseAddressRange() {
    CIPAddDlg dialog(*m_setup.prompt, this);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Value();
}

std::optional<finder::Credentials> CCameraSetupDlg::EditCredentials(
    const finder::Credentials& current) {
    CAuthDlg dialog(current, *m_setup.prompt, this);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Value();
}

void CCameraSetupDlg::EndDialog() {
    // Once m_ending is set, reject() closes the dialog directly instead of going to the controller
    // again.
    m_ending = true;
    done(QDialog::Rejected);
}

void CCameraSetupDlg::reject() {
    if (m_ending) {
        QDialog::reject();
        return;
    }
    // Escape and the window's close button are the Close button.
    m_controller->OnClose();
}

/*
 * Builds three small modal dialogs for the update dialog. Each one overrides accept, so OK first
 * runs a check from finder/core. If the check refuses, the dialog shows the message through the
 * shared platform::Prompt and stays open. Only input that passes reaches QDialog::accept, and
 * after that the caller reads the result with Value(). The inputs and the OK and Cancel buttons
 * carry numeric object names from update_small_id, so they can be found by id.
 */
#include "finder/app/update_small_dlgs.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "finder/core/firmware_body.h"
#include "finder/core/small_dialog_rules.h"
#include "platform/qt/ip_address_edit.h"

namespace id = update_small_id;

namespace {

std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

// OK is the default button, so pressing Enter in any edit goes through the dialog's overridden
// accept and its checks. Cancel rejects without checking anything. The returned row layout has no
// parent until the caller adds it to a layout.
QHBoxLayout* OkCancel(QDialog* dialog) {
    auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setObjectName(QString::number(id::kOk));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QString::number(id::kCancel));
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

QLineEdit* Edit(QWidget* parent, int controlId) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::number(controlId));
    return edit;
}

}  // namespace

CAuthDlg::CAuthDlg(const finder::Credentials& current, platform::Prompt& prompt, QWidget* parent)
    : QDialog(parent), m_prompt(prompt) {
    setWindowTitle(QStringLiteral("Authentication"));
    m_id = Edit(this, id::kUserId);
    m_id->setText(QString::fromStdString(current.userId));
    m_password = Edit(this, id::kPassword);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setText(QString::fromStdString(current.password));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("ID"), m_id);
    form->addRow(QStringLiteral("Password"), m_password);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(OkCancel(this));
}

// The value is read straight from the edits, so it reflects their text whether or not the dialog
// was accepted.
finder::Credentials CAuthDlg::Value() const {
    return {Text(m_id), Text(m_password)};
}

void CAuthDlg::accept() {
    // Longer texts would not fit the requests that carry them.
    if (auto refusal = finder::CredentialsRefusal(Text(m_id), Text(m_password))) {
        m_prompt.Show(*refusal);
        return;
    }
    QDialog::accept();
}

CIPAddDlg::CIPAddDlg(platform::Prompt& prompt, QWidget* parent)
    : QDialog(parent), m_prompt(prompt) {
    setWindowTitle(QStringLiteral("Add"));
    m_address = new platform::IpAddressEdit(this);
    m_address->setObjectName(QString::number(id::kStartAddress));
    m_address->SetOctets(platform::IpAddressEdit::Octets{192, 168, 1, 30});
    m_last = Edit(this, id::kLastAddress);
    m_last->setText(QStringLiteral("0"));
    m_board = new QComboBox(this);
    m_board->setObjectName(QString::number(id::kBoardType));
    m_board->addItems({QStringLiteral("Olvik"), QStringLiteral("Pesmar"), QStringLiteral("Rundel"),
                       QStringLiteral("Sabrik")});
    m_board->setCurrentIndex(0);
    auto* range = new QHBoxLayout;
    range->addWidget(m_address);
    range->addWidget(new QLabel(QStringLiteral("~"), this));
    range->addWidget(m_last);
    auto* board = new QHBoxLayout;
    board->addWidget(new QLabel(QStringLiteral("Board Type :"), this));
    board->addWidget(m_board);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(range);
    layout->addLayout(board);
    layout->addLayout(OkCancel(this));
    m_address->setFocus();
}

void CIPAddDlg::accept() {
    // An address with any of its four parts blank is refused before anything else is read. Focus
    // goes back to the address so the user can finish it.
    if (auto incomplete =
            finder::IncompleteAddressRefusal("IP Address", m_address->FilledCount())) {
        m_prompt.Show(*incomplete);
        m_address->setFocus();
        return;
    }
    const platform::IpAddressEdit::Octets a = m_address->GetOctets();
    // m_value is written before the range check, so after a refused range it still holds the
    // refused start and last text.
    m_value.start = QString::asprintf("%d.%d.%d.%d", a[0], a[1], a[2], a[3]).toStdString();
    m_value.last = Text(m_last);
    // Only the start address's fourth octet goes to the range check, together with the typed last
    // value. A refusal moves focus to the last field.
    if (auto refusal = finder::AddressRangeRefusal(a[3], m_value.last)) {
        m_prompt.Show(*refusal);
        m_last->setFocus();
        return;
    }
    if (m_board->currentIndex() < 0) {
        m_prompt.Show("Select Board Type.");
        return;
    }
    // Board numbers are one-based in list order: Olvik becomes 1 and Sabrik, the fourth entry,
    // becomes 4.
    m_value.boardType = m_board->currentIndex() + 1;
    QDialog::accept();
}

CUpdateFileSetDlg::CUpdateFileSetDlg(platform::Prompt& prompt, QWidget* parent)
    : QDialog(parent), m_prompt(prompt) {
    setWindowTitle(QStringLiteral("Insert update file path"));
    const int paths[] = {id::kPath1, id::kPath2, id::kPath3};
    const int browses[] = {id::kBrowse1, id::kBrowse2, id::kBrowse3};
    auto* layout = new QVBoxLayout(this);
    for (int i = 0; i < 3; ++i) {
        m_paths[static_cast<size_t>(i)] = Edit(this, paths[i]);
        m_paths[static_cast<size_t>(i)]->setMinimumWidth(360);
        auto* browse = new QPushButton(QStringLiteral("..."), this);
        browse->setObjectName(QString::number(browses[i]));
        // The browse buttons never become the default when focused. That way Enter in a path field
        // still reaches OK and its checks instead of opening a file dialog.
        browse->setAutoDefault(false);
        connect(browse, &QPushButton::clicked, this, [this, i] { Browse(i); });
        auto* row = new QHBoxLayout;
        row->addWidget(m_paths[static_cast<size_t>(i)], 1);
        row->addWidget(browse);
        layout->addLayout(row);
    }
    layout->addLayout(OkCancel(this));
}

void CUpdateFileSetDlg::Browse(int which) {
    // Rows must be filled in order. Browsing row 3 while row 1 or 2 is empty shows kTopOfOrder and
    // opens no file dialog.
    for (int before = 0; before < which; ++before) {
        if (m_paths[static_cast<size_t>(before)]->text().isEmpty()) {
            m_prompt.Show(finder::kTopOfOrder);
            return;
        }
    }
    // Upper-case patterns too: names from cameras' vendors come in either case.
    const QString filter = which == 0
                               ? QStringLiteral(
                                     "Update Files(*.zif *.zf2 *.dat *.ZIF *.ZF2 *.DAT);;"
                                     "All Files(*)")
                               : QStringLiteral(
                                     "Update Files(*.zif *.zf2 *.ZIF *.ZF2);;ZIF Files(*.zif "
                                     "*.ZIF);;ZF2 Files(*.zf2 *.ZF2);;All Files(*)");
    // A cancelled file dialog returns an empty path. That clears the row, makes it writable again
    // and empties its stored name. A chosen path makes the row read-only.
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(), filter);
    QLineEdit* edit = m_paths[static_cast<size_t>(which)];
    edit->setText(path);
    edit->setReadOnly(!path.isEmpty());
    m_value.names[static_cast<size_t>(which)] = QFileInfo(path).fileName().toStdString();
    // Choosing a new first file derives the update kind again. It also clears rows 2 and 3 and
    // their names, so the later files must be chosen again.
    if (which == 0) {
        m_value.kind = finder::UpdateFileKind(path.toStdString(), m_value.kind);
        for (size_t i = 1; i < 3; ++i) {
            m_paths[i]->clear();
            m_paths[i]->setReadOnly(false);
            m_value.names[i].clear();
        }
    }
}

void CUpdateFileSetDlg::accept() {
    std::array<std::string, 3> paths;
    for (size_t i = 0; i < 3; ++i)
        paths[i] = Text(m_paths[i]);
    // With no first path, OK does nothing and shows no message.
    if (paths[0].empty())
        return;
    finder::UpdateFilesCheck check = finder::CheckUpdateFiles(paths);
    // Each invalid box shows the same message once, so two bad paths give two prompts.
    for (int i = 0; i < check.invalidBoxes; ++i)
        m_prompt.Show(finder::kInvalidFilePath);
    if (check.emptyFileBox)
        m_prompt.Show(*check.emptyFileBox);
    // The edits are rewritten with the paths the check returned, whether or not the files were
    // accepted. Any box left empty becomes writable again.
    for (size_t i = 0; i < 3; ++i) {
        m_paths[i]->setText(QString::fromStdString(check.paths[i]));
        if (check.paths[i].empty())
            m_paths[i]->setReadOnly(false);
    }
    if (!check.accepted)
        return;
    // A typed path is taken as a browsed one: its name and, from the first, the kind in any case.
    m_value.paths = check.paths;
    for (size_t i = 0; i < 3; ++i)
        m_value.names[i] = check.paths[i].empty() ? "" : finder::FirmwareFileName(check.paths[i]);
    m_value.kind = finder::UpdateFileKind(check.paths[0], m_value.kind);
    QDialog::accept();
}

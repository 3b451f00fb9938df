/*
 * Qt side of the session list: a tree of saved sessions, a table of cameras found on the network,
 * a status line and buttons, each wired to a SessionListController that makes the decisions. The
 * constructor settles the prompt, builds the broadcaster over the dialog's dispatcher, then the
 * controls, then the controller, and starts it with OnInitDialog. The controller drives the
 * widgets back through the view methods, naming tree items by integer ids that m_items maps to
 * QTreeWidgetItems. Yes/no questions, version conflicts and the finder menu go through the setup's
 * callbacks when set, and through Qt message boxes or menus otherwise.
 */
#include "viewer/app/session_list_dlg.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/qt/qt_prompt.h"
#include "viewer/app/connect_dlg.h"
#include "viewer/app/qt_text.h"

namespace viewer {

namespace id = session_list_id;

namespace {

// The tree's pictures: a folder for the root, a camera for each session, drawn at start.
QIcon TreeIcon(bool root) {
    // Icons are painted at run time into a transparent 16 by 16 pixmap, so no image file is read.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    if (root) {
        painter.setBrush(QColor(230, 190, 80));
        painter.setPen(QColor(150, 110, 30));
        painter.drawRect(1, 4, 13, 10);
        painter.drawRect(1, 2, 6, 2);
    } else {
        painter.setBrush(QColor(90, 110, 140));
        painter.setPen(QColor(40, 50, 70));
        painter.drawRect(1, 4, 10, 8);
        painter.drawPolygon(
            QPolygon({QPoint(11, 7), QPoint(15, 4), QPoint(15, 12), QPoint(11, 9)}));
        painter.setBrush(QColor(200, 220, 255));
        painter.drawEllipse(3, 6, 4, 4);
    }
    return QIcon(pixmap);
}

}  // namespace

CListConnectDlg::CListConnectDlg(SessionListSetup setup, QWidget* parent)
    : ViewerDialogBase(parent),
      m_setup(std::move(setup)),
      m_prompt(m_setup.prompt),
      m_store(m_setup.baseFolder) {
    // With no prompt in the setup the dialog makes its own, titled Sessions, and owns it in
    // m_ownPrompt.
    if (m_prompt == nullptr) {
        m_ownPrompt = std::make_unique<platform::QtPrompt>(this, QStringLiteral("Sessions"));
        m_prompt = m_ownPrompt.get();
    }
    // The finder is moved into the broadcaster, so m_setup.finder is empty from here on; the
    // broadcaster also gets the dialog's dispatcher and prompt.
    m_broadCaster = std::make_unique<discovery::CBroadCaster>(m_dispatcher, *m_prompt,
                                                              std::move(m_setup.finder));
    BuildControls();
    // The dialog is handed to the controller twice, as its view and as its dialogs interface.
    SessionListView& view = *this;
    SessionListDialogs& dialogs = *this;
    m_controller = std::make_unique<SessionListController>(view, dialogs, m_store, *m_broadCaster,
                                                           m_timers, m_setup.timing);
    m_controller->OnInitDialog();
}

CListConnectDlg::~CListConnectDlg() {
    m_controller->OnDestroy();
    m_dispatcher.Close();
}

void CListConnectDlg::BuildControls() {
    m_tree = Named(new QTreeWidget(this), id::kTree);
    m_tree->setHeaderHidden(true);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_finder = Named(new QTableWidget(0, kFinderListColumnCount, this), id::kFinderList);
    m_finder->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_finder->setSelectionMode(QAbstractItemView::SingleSelection);
    m_finder->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_finder->setShowGrid(true);
    m_finder->verticalHeader()->hide();
    m_finder->setContextMenuPolicy(Qt::CustomContextMenu);
    QStringList titles;
    // Titles are gathered in layout order and the doubt column's title is appended after them.
    for (int c = 0; c < kFinderColumnCount; ++c) {
        const FinderColumnLayout& column = kFinderColumns[static_cast<size_t>(c)];
        titles << QString::fromLatin1(column.title);
        // The MAC is kept for telling cameras apart, never shown.
        m_finder->setColumnHidden(c, column.width == 0);
    }
    titles << QString::fromLatin1(discovery::kDoubtColumnTitle);
    m_finder->setHorizontalHeaderLabels(titles);
    // Widths are fitted on logical columns; the move below changes only the visual order.
    FitFinderColumns();
    // Where the eye reads the address.
    QHeaderView* header = m_finder->horizontalHeader();
    // moveSection works on visual positions: the reply column is shown just right of the IP
    // column, while its logical index, which every item call uses, stays the same.
    header->moveSection(header->visualIndex(kFinderReply), header->visualIndex(kFinderIp) + 1);

    auto button = [this](const char* text, int control) {
        return Named(new QPushButton(QString::fromLatin1(text), this), control);
    };
    auto* newSession = button("New Session", id::kNewSession);
    auto* quick = button("Quick Connect", id::kQuickConnect);
    auto* remove = button("Delete", id::kDelete);
    auto* properties = button("Properties", id::kProperties);
    auto* connectButton = button("Connect", id::kConnect);
    auto* close = button("Close", id::kClose);
    m_find = button("Find", id::kFind);
    m_status = Named(new QLabel(QStringLiteral("Please wait..."), this), id::kStatus);
    // Addresses from the network are shown as they are, and a search's end names every doubtful
    // reply: plain text, wrapped rather than widening the dialog.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    // With autoDefault off, Enter in the tree or table does not press whichever button has focus.
    for (QPushButton* b : {newSession, quick, remove, properties, connectButton, close, m_find}) {
        b->setAutoDefault(false);
    }

    connect(newSession, &QPushButton::clicked, this, [this] { m_controller->OnNewSession(); });
    connect(quick, &QPushButton::clicked, this, [this] { m_controller->OnQuickConnect(); });
    connect(remove, &QPushButton::clicked, this, [this] { m_controller->OnDelete(); });
    connect(properties, &QPushButton::clicked, this, [this] { m_controller->OnProperties(); });
    connect(connectButton, &QPushButton::clicked, this, [this] { m_controller->OnConnect(); });
    connect(close, &QPushButton::clicked, this, [this] { m_controller->OnClose(); });
    connect(m_find, &QPushButton::clicked, this, [this] { m_controller->OnFind(); });
    // The signal gives a widget, which the loop maps back to the controller's item id; a null
    // current item matches nothing.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        for (const auto& [item, widget] : m_items) {
            if (widget == current) {
                m_controller->OnSelectItem(item);
            }
        }
    });
    // Any double-clicked item, the root included, connects as the Connect button does.
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem*, int) { m_controller->OnConnect(); });
    connect(m_tree, &QTreeWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { ShowTreeMenu(at); });
    connect(m_finder, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { m_controller->OnFinderDoubleClick(row); });
    connect(m_finder, &QTableWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { ShowFinderRowMenu(at); });

    auto* side = new QVBoxLayout;
    for (QPushButton* b : {newSession, quick, remove, properties, connectButton}) {
        side->addWidget(b);
    }
    side->addStretch(1);
    side->addWidget(close);
    auto* top = new QHBoxLayout;
    top->addWidget(m_tree, 1);
    top->addLayout(side);
    auto* findRow = new QHBoxLayout;
    findRow->addWidget(m_status, 1);
    findRow->addWidget(m_find);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top, 1);
    all->addWidget(m_finder, 1);
    all->addLayout(findRow);
    resize(420, 480);
}

// Each visible column gets the larger of its layout width and its fitted content width; columns
// beyond the layout table count layout width 0 and just fit. For example layout 80 with content 95
// gives 95, layout 80 with content 40 gives 80.
void CListConnectDlg::FitFinderColumns() {
    for (int c = 0; c < kFinderListColumnCount; ++c) {
        if (m_finder->isColumnHidden(c)) {
            continue;
        }
        const int layout =
            c < kFinderColumnCount ? kFinderColumns[static_cast<size_t>(c)].width : 0;
        // Neither a title nor a text is cut.
        m_finder->resizeColumnToContents(c);
        m_finder->setColumnWidth(c, std::max(layout, m_finder->columnWidth(c)));
    }
}

// Grows one column to fit one cell and never shrinks it, so each new row costs one measurement per
// column.
void CListConnectDlg::WidenFinderColumn(int row, int column) {
    if (m_finder->isColumnHidden(column)) {
        return;
    }
    // The cell measured as resizeColumnToContents measures it, grid line included.
    const QModelIndex index = m_finder->model()->index(row, column);
    // A cell hint of 72 pixels with the grid shown needs 73; a column already 80 wide is left as
    // it is.
    const int needed = m_finder->sizeHintForIndex(index).width() + (m_finder->showGrid() ? 1 : 0);
    if (needed > m_finder->columnWidth(column)) {
        m_finder->setColumnWidth(column, needed);
    }
}

void CListConnectDlg::ShowTreeMenu(const QPoint& at) {
    // A press outside every item shows no menu; a hit item is made current first, which reaches
    // the controller through currentItemChanged, so the menu acts on the item clicked.
    QTreeWidgetItem* hit = m_tree->itemAt(at);
    if (hit == nullptr) {
        return;
    }
    m_tree->setCurrentItem(hit);
    QMenu menu(this);
    // The root offers only New Session; every other item offers Connect, Delete and Properties.
    if (m_controller->MenuFor(m_controller->SelectedItem()) ==
        SessionListController::TreeMenu::kRoot) {
        menu.addAction(QStringLiteral("New Session"), this,
                       [this] { m_controller->OnNewSession(); });
    } else {
        menu.addAction(QStringLiteral("Connect"), this, [this] { m_controller->OnConnect(); });
        menu.addAction(QStringLiteral("Delete"), this, [this] { m_controller->OnDelete(); });
        menu.addSeparator();
        menu.addAction(QStringLiteral("Properties"), this,
                       [this] { m_controller->OnProperties(); });
    }
    menu.exec(m_tree->viewport()->mapToGlobal(at));
}

void CListConnectDlg::ShowFinderRowMenu(const QPoint& at) {
    // A press below the last row keeps the earlier selection; currentRow is -1 when no row was
    // ever chosen, and the controller gets that value as it is.
    const int row = m_finder->rowAt(at.y());
    if (row >= 0) {
        m_finder->selectRow(row);
    }
    m_controller->OnFinderContextMenu(m_finder->currentRow());
}

SessionListDialogs::FinderChoice CListConnectDlg::ShowFinderMenu() {
    // A setup callback replaces the pop-up entirely.
    if (m_setup.finderMenu) {
        return m_setup.finderMenu();
    }
    QMenu menu(this);
    QAction* add = menu.addAction(QStringLiteral("Add"));
    QAction* connectAction = menu.addAction(QStringLiteral("Connect"));
    QAction* chosen = menu.exec(QCursor::pos());
    // Dismissing the menu gives a null action and so kNone.
    return chosen == add             ? FinderChoice::kAdd
           : chosen == connectAction ? FinderChoice::kConnect
                                     : FinderChoice::kNone;
}

std::optional<ConnectValues> CListConnectDlg::RunConnectDialog(ConnectMode mode,
                                                               const ConnectValues& preset,
                                                               bool keepTyped) {
    CConnectDialog dialog(mode, preset, m_setup.prompt, this, keepTyped);
    // Any result but Accepted, such as Cancel or Escape, yields nullopt.
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.Values();
}

bool CListConnectDlg::AskYesNo(std::string_view question) {
    // Same override pattern as the finder menu: a setup callback answers instead of the box.
    if (m_setup.askYesNo) {
        return m_setup.askYesNo(question);
    }
    QMessageBox box(QMessageBox::Warning, windowTitle(), Latin1(question),
                    QMessageBox::Yes | QMessageBox::No, this);
    // Plain text, so markup-like characters in the question are shown literally.
    box.setTextFormat(Qt::PlainText);
    // Only No answers false; any other result counts as yes.
    return box.exec() != QMessageBox::No;
}

ConflictChoice CListConnectDlg::ChooseVersion(std::string_view question) {
    if (m_setup.chooseVersion) {
        return m_setup.chooseVersion(question);
    }
    QMessageBox box(QMessageBox::Warning, windowTitle(), Latin1(question), QMessageBox::NoButton,
                    this);
    box.setTextFormat(Qt::PlainText);
    QPushButton* mine = box.addButton(QStringLiteral("Keep mine"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Take theirs"), QMessageBox::RejectRole);
    // Keep mine is the default button, so Enter keeps the local version; any other way of closing
    // the box leaves clickedButton not equal to mine and takes theirs.
    box.setDefaultButton(mine);
    box.exec();
    return box.clickedButton() == mine ? ConflictChoice::kKeepMine : ConflictChoice::kTakeTheirs;
}

void CListConnectDlg::ShowMessage(std::string_view text) {
    m_prompt->Show(text);
}

void CListConnectDlg::SetCaption(std::string_view caption) {
    setWindowTitle(Latin1(caption));
}

// A parent id not in m_items makes a top-level item with the folder icon; a known parent gets a
// child with the camera icon.
void CListConnectDlg::InsertItem(int item, int parent, std::string_view text) {
    QTreeWidgetItem* widget = nullptr;
    const auto under = m_items.find(parent);
    if (under == m_items.end()) {
        widget = new QTreeWidgetItem(m_tree, QStringList(Latin1(text)));
        widget->setIcon(0, TreeIcon(true));
    } else {
        widget = new QTreeWidgetItem(under->second, QStringList(Latin1(text)));
        widget->setIcon(0, TreeIcon(false));
    }
    m_items[item] = widget;
}

void CListConnectDlg::RemoveItem(int item) {
    const auto it = m_items.find(item);
    if (it == m_items.end()) {
        return;
    }
    // Deleting a QTreeWidgetItem also takes it out of the tree.
    std::unique_ptr<QTreeWidgetItem> gone(it->second);
    m_items.erase(it);
}

void CListConnectDlg::SetItemText(int item, std::string_view text) {
    if (const auto it = m_items.find(item); it != m_items.end()) {
        it->second->setText(0, Latin1(text));
    }
}

void CListConnectDlg::SelectItem(int item) {
    if (const auto it = m_items.find(item); it != m_items.end()) {
        m_tree->setCurrentItem(it->second);
        m_tree->scrollToItem(it->second);
    }
}

void CListConnectDlg::ExpandRoot() {
    if (const auto it = m_items.find(kRootItem); it != m_items.end()) {
        it->second->setExpanded(true);
    }
}

void CListConnectDlg::FocusTree() {
    m_tree->setFocus();
}

void CListConnectDlg::ClearFinderRows() {
    m_finder->setRowCount(0);
    // A new search starts from the titles' widths again.
    FitFinderColumns();
}

void CListConnectDlg::AppendFinderRow(const FinderRow& row) {
    // Rows are only appended, so a row's index is its place in append order, the index
    // MarkFinderRow takes.
    const int at = m_finder->rowCount();
    m_finder->insertRow(at);
    for (int c = 0; c < kFinderColumnCount; ++c) {
        auto* cell = new QTableWidgetItem(Latin1(row[static_cast<size_t>(c)]));
        if (kFinderColumns[static_cast<size_t>(c)].rightAligned) {
            cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
        m_finder->setItem(at, c, cell);
    }
    // The reply cell starts empty, so MarkFinderRow always finds an item to set text on.
    m_finder->setItem(at, kFinderReply, new QTableWidgetItem);
    // Only the new cells are measured: refitting every column reads every row, per reply, and a
    // flood of replies would stall the dialog.
    for (int c = 0; c < kFinderListColumnCount; ++c) {
        WidenFinderColumn(at, c);
    }
}

void CListConnectDlg::MarkFinderRow(int row, std::string_view mark) {
    // Rows out of range, for example after ClearFinderRows, are ignored.
    if (row < 0 || row >= m_finder->rowCount()) {
        return;
    }
    // The address stays as the camera gave it; the doubt is a word beside it, the reason in
    // every cell's tooltip and in the status at the end of the search.
    m_finder->item(row, kFinderReply)
        ->setText(mark.empty() ? QString() : QString::fromLatin1(discovery::kDoubtWord));
    for (int c = 0; c < kFinderListColumnCount; ++c) {
        if (QTableWidgetItem* cell = m_finder->item(row, c)) {
            cell->setToolTip(Latin1(mark));
        }
    }
    // Only the reply word is new text.
    WidenFinderColumn(row, kFinderReply);
}

void CListConnectDlg::SetStatus(std::string_view text) {
    m_status->setText(Latin1(text));
}

void CListConnectDlg::ShowStatus() {
    m_status->show();
}

void CListConnectDlg::SetFindText(std::string_view text) {
    m_find->setText(Latin1(text));
}

void CListConnectDlg::EndDialog(bool ok) {
    // While m_ending is set, a reject arriving during done goes straight to QDialog instead of
    // back into the controller.
    m_ending = true;
    done(ok ? QDialog::Accepted : QDialog::Rejected);
    m_ending = false;
}

void CListConnectDlg::reject() {
    // Escape and the window's close button end the dialog as Close does.
    if (m_ending) {
        QDialog::reject();
        return;
    }
    // Outside EndDialog, Escape and the close button do not close the dialog themselves; the
    // controller's OnClose decides.
    m_controller->OnClose();
}

}  // namespace viewer

/*
 * Builds Sevrano's main window: a camera table over a model, a status line with up and down
 * arrows, and a row of command buttons, each of which calls the MainWindowController. The
 * constructor picks fallbacks: with no prompt or URL opener in the setup, the window's own message
 * boxes and desktop opener are used. The controller pushes changes back through the view overrides
 * for the Find caption, list buttons, status and sort arrow, while the model reads rows from the
 * controller. The destructor stops the controller and disconnects the table and model before any
 * member goes.
 */
#include "finder/app/sevrano_dlg.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "finder/app/about_dlg.h"

namespace id = finder::sevrano_id;

namespace {

QString Latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The window is never narrower than 840 pixels even when the columns need less. Wider columns
// widen the window instead.
constexpr int kMinimumWidth = 840;
constexpr int kCellPadding = 24;  // room for the margins and, in the first column, the check box
constexpr int kInitialHeight = 420;
// These numbers only name the popup's two actions, as control ids name the widgets.
constexpr int kOpenWebPageCommand = 32773;
constexpr int kIpChangeCommand = 32772;

}  // namespace

// Several initializers use earlier members (m_boxes, m_dispatcher, m_prompt, m_BroadCaster,
// m_link, m_dialogs), so those must stay declared before the members that use them. The window
// itself is passed as the credential store. The update setup's null prompt and link and its empty
// ask are filled in by SevranoDialogs' constructor.
CSevranoDlg::CSevranoDlg(SevranoSetup setup, QWidget* parent)
    : QDialog(parent),
      m_boxes(this, QString::asprintf("Sevrano v%s", finder::kSevranoVersion)),
      m_prompt(setup.prompt != nullptr ? *setup.prompt : m_boxes),
      m_urls(setup.urls != nullptr ? *setup.urls : m_desktop),
      m_BroadCaster(m_dispatcher, m_prompt, std::move(setup.broadCaster)),
      m_link(m_BroadCaster),
      m_dialogs(this,
                IpChangeDialogsSetup{&m_prompt, this, &m_link, std::move(setup.ask), setup.ipChange,
                                     setup.ipChangeMultiple},
                CameraSetupDlgSetup{
                    nullptr, &m_dispatcher, nullptr, {}, setup.cameraSetup, setup.firmware}),
      m_model(new CameraListModel(this)),
      m_controller(*this, m_BroadCaster, m_timers, m_prompt, m_urls, m_dialogs, setup.timing) {
    // The model reads its rows and texts from the controller, so it needs the controller before
    // the table first paints.
    m_model->SetController(&m_controller);
    // Edits made in the batch dialog come back through this callback and go into the controller's
    // rows, keyed by row, MAC and column.
    m_dialogs.SetWriteBack(
        [this](int row, const std::string& mac, int column, const std::string& text) {
            m_controller.WriteBack(row, mac, column, text);
        });
    setWindowTitle(QString::asprintf("Sevrano v%s", finder::kSevranoVersion));
    setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    BuildControls();
    // Wide enough for every column; layout margins, the list's frame and its scroll bar beside.
    const int listWidth = m_ctrlCameraList->horizontalHeader()->length() +
                          2 * m_ctrlCameraList->frameWidth() +
                          style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                          2 * style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    resize(std::max(kMinimumWidth, listWidth), kInitialHeight);
    // Called after resize, so the controller receives the window's real starting height.
    m_controller.OnInitDialog(height());
    // The hidden fields show the credentials the controller holds once it has initialised.
    m_userId->setText(Latin1(m_controller.UserId()));
    m_userPassword->setText(Latin1(m_controller.UserPassword()));
}

CSevranoDlg::~CSevranoDlg() {
    // Before any member goes: the receiver stops and queued replies are dropped.
    m_controller.OnDestroy();
    m_dispatcher.Close();
    // The list outlives the controller (child widgets go with the QWidget base): cut it loose.
    m_ctrlCameraList->setModel(nullptr);
    m_model->SetController(nullptr);
}

// The window's credential store entry: it keeps the controller and the hidden ID and password
// fields in step.
void CSevranoDlg::Store(const std::string& userId, const std::string& password) {
    m_controller.SetCredentials(userId, password);
    m_userId->setText(Latin1(userId));
    m_userPassword->setText(Latin1(password));
}

QPushButton* CSevranoDlg::AddButton(int controlId, const char* text) {
    auto* button = new QPushButton(QString::fromLatin1(text), this);
    button->setObjectName(QString::number(controlId));
    // Enter does nothing in this window, as its hidden OK button does nothing.
    button->setAutoDefault(false);
    return button;
}

void CSevranoDlg::BuildControls() {
    m_ctrlCameraList = new QTableView(this);
    m_ctrlCameraList->setObjectName(QString::number(id::kCameraList));
    m_ctrlCameraList->setModel(m_model);
    m_ctrlCameraList->setShowGrid(true);
    m_ctrlCameraList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_ctrlCameraList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_ctrlCameraList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_ctrlCameraList->setSortingEnabled(false);  // the controller sorts
    m_ctrlCameraList->verticalHeader()->hide();
    // Fixed 20-pixel rows make the number of visible rows follow directly from the list's height.
    m_ctrlCameraList->verticalHeader()->setDefaultSectionSize(20);
    // A right-click raises customContextMenuRequested, which is connected to ShowPopup below.
    m_ctrlCameraList->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView* header = m_ctrlCameraList->horizontalHeader();
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    // Each column starts at its layout width; where this font needs more for the title or a
    // typical text (a whole MAC or address), the column gets it rather than cutting the text.
    const char* typical[finder::kListColumnCount] = {"99",
                                                     "00:1A:2B:00:00:00",
                                                     "255.255.255.255",
                                                     "255.255.255.255",
                                                     "255.255.255.255",
                                                     "Dynamic",
                                                     "65535",
                                                     "65535",
                                                     "",
                                                     "firmware-version-20c",
                                                     discovery::kDoubtWord};
    const QFontMetrics metrics = header->fontMetrics();
    for (int column = 0; column < finder::kListColumnCount; ++column) {
        // The reply column has no entry in kCameraColumns, so it gets the doubt title and width 1.
        // The fitting below then widens it to its title or the doubt word.
        const bool reply = column == finder::kColumnReply;
        const finder::CameraColumnLayout columnInfo =
            reply ? finder::CameraColumnLayout{discovery::kDoubtColumnTitle, 1, false}
                  : finder::kCameraColumns[static_cast<size_t>(column)];
        // A layout width of 0 hides the column entirely, and no width is computed for it.
        if (columnInfo.width == 0) {
            m_ctrlCameraList->setColumnHidden(column, true);
            continue;
        }
        const int needed =
            std::max(metrics.horizontalAdvance(QString::fromLatin1(columnInfo.title)),
                     metrics.horizontalAdvance(QString::fromLatin1(typical[column])));
        // Example: layout width 100, title 60 pixels, typical text 110 pixels: needed is 110, plus
        // 24 padding gives 134, so the column is 134 wide.
        header->resizeSection(column, std::max(columnInfo.width, needed + kCellPadding));
    }
    // Where the eye reads the address.
    header->moveSection(header->visualIndex(finder::kColumnReply),
                        header->visualIndex(finder::kColumnIpAddress) + 1);
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
        m_controller.OnColumnClick(column);
        ApplySortIndicator();  // undo the header's own arrow flip on columns that do not sort
    });
    connect(m_ctrlCameraList, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { m_controller.OnRowDoubleClick(index.row()); });
    connect(m_ctrlCameraList, &QWidget::customContextMenuRequested, this, &CSevranoDlg::ShowPopup);

    m_status = new QLabel(this);
    m_status->setObjectName(QString::number(id::kStatus));
    m_status->setTextFormat(Qt::PlainText);
    // A search's end names every doubtful reply: the line wraps rather than widen the window.
    m_status->setWordWrap(true);

    m_find = AddButton(id::kFind, "Find");
    m_listButtons[0] = AddButton(id::kSelectAll, "Select All");
    m_listButtons[1] = AddButton(id::kClearAll, "Clear All");
    m_listButtons[2] = AddButton(id::kListClear, "List Clear");
    m_listButtons[3] = AddButton(id::kChange, "Change");
    QPushButton* update = AddButton(id::kUpdate, "Update");
    QPushButton* close = AddButton(id::kClose, "Close");
    QPushButton* about = new QPushButton(QStringLiteral("&About Sevrano..."), this);
    // About has a text name rather than a numeric id and is handled here, not by the controller.
    about->setObjectName(QStringLiteral("about"));
    about->setAutoDefault(false);
    QPushButton* ok = AddButton(id::kOk, "OK");
    QPushButton* webPage = AddButton(id::kWebPage, "Web Page");
    ok->hide();
    webPage->hide();

    auto arrow = [this](int controlId, const char* name, Qt::ArrowType type) {
        auto* button = new QToolButton(this);
        button->setObjectName(QString::number(controlId));
        button->setArrowType(type);
        button->setToolTip(QString::fromLatin1(name));
        button->setAccessibleName(QString::fromLatin1(name));
        return button;
    };
    QToolButton* up = arrow(id::kUp, "up", Qt::UpArrow);
    QToolButton* down = arrow(id::kDown, "down", Qt::DownArrow);

    m_userId = new QLineEdit(this);
    m_userId->setObjectName(QString::number(id::kUserId));
    m_userPassword = new QLineEdit(this);
    m_userPassword->setObjectName(QString::number(id::kUserPassword));
    m_userPassword->setEchoMode(QLineEdit::Password);
    // The credentials live in hidden fields; Store and the constructor keep them in step with the
    // controller.
    m_userId->hide();
    m_userPassword->hide();

    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(m_status, 1);
    statusRow->addWidget(up);
    statusRow->addWidget(down);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_find);
    // The order of m_listButtons matters: the connects below use the indexes 0 to 3, and
    // EnableListButtons switches all four but never Find or Update.
    for (QPushButton* button : m_listButtons) {
        buttonRow->addWidget(button);
    }
    buttonRow->addWidget(update);
    buttonRow->addStretch(1);
    buttonRow->addWidget(about);
    buttonRow->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_ctrlCameraList, 1);
    layout->addLayout(statusRow);
    layout->addLayout(buttonRow);

    connect(m_find, &QPushButton::clicked, this, [this] { m_controller.OnFind(); });
    connect(m_listButtons[0], &QPushButton::clicked, this, [this] { m_controller.OnSelectAll(); });
    connect(m_listButtons[1], &QPushButton::clicked, this, [this] { m_controller.OnClearAll(); });
    connect(m_listButtons[2], &QPushButton::clicked, this, [this] { m_controller.OnListClear(); });
    connect(m_listButtons[3], &QPushButton::clicked, this, [this] { m_controller.OnChange(); });
    connect(update, &QPushButton::clicked, this, [this] { m_controller.OnUpdate(); });
    connect(up, &QToolButton::clicked, this, [this] { m_controller.OnUp(); });
    connect(down, &QToolButton::clicked, this, [this] { m_controller.OnDown(); });
    // Close rejects the dialog, as Escape does, which ends the window's exec.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(about, &QPushButton::clicked, this, [this] {
        CAboutDlg dialog(this);
        dialog.exec();
    });
}

void CSevranoDlg::ShowFindCaption(std::string_view caption) {
    // The controller renames the Find button, for example while a search runs.
    m_find->setText(Latin1(caption));
}

void CSevranoDlg::EnableListButtons(bool enabled) {
    for (QPushButton* button : m_listButtons) {
        button->setEnabled(enabled);
    }
}

void CSevranoDlg::ShowStatus(std::string_view text) {
    m_status->setText(Latin1(text));
}

void CSevranoDlg::ShowSortIndicator(int column, bool ascending) {
    // Kept so that ApplySortIndicator can restore the arrow after a header click flips it.
    m_sortColumn = column;
    m_sortAscending = ascending;
    ApplySortIndicator();
}

void CSevranoDlg::ApplySortIndicator() {
    QHeaderView* header = m_ctrlCameraList->horizontalHeader();
    // A negative column hides the arrow; any column from 0 up shows it in the stored direction.
    header->setSortIndicatorShown(m_sortColumn >= 0);
    header->setSortIndicator(m_sortColumn,
                             m_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

int CSevranoDlg::ScreenHeight() const {
    // screen() may be null before the window is placed. Then the primary screen is used, and with
    // no screen at all the window's own height.
    const QScreen* shown = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    return shown != nullptr ? shown->availableGeometry().height() : height();
}

int CSevranoDlg::SelectedRow() const {
    const QModelIndexList rows = m_ctrlCameraList->selectionModel()->selectedRows();
    // Single selection means the first selected row is the only one. Nothing selected gives -1.
    return rows.isEmpty() ? -1 : rows.first().row();
}

void CSevranoDlg::ShowPopup(const QPoint& position) {
    // The menu acts on the selected row, not on the point clicked. When PopupFor returns nothing
    // for that row, no menu appears.
    const int row = SelectedRow();
    std::optional<finder::MainWindowController::Popup> popup = m_controller.PopupFor(row);
    if (!popup) {
        return;
    }
    QMenu menu(this);
    QAction* webPage = menu.addAction(QStringLiteral("Open web page"));
    webPage->setObjectName(QString::number(kOpenWebPageCommand));
    // Open web page stays in the menu but is disabled when the controller has no web address for
    // the row.
    webPage->setEnabled(popup->webAddress.has_value());
    QAction* ipChange = menu.addAction(QStringLiteral("IP Change"));
    ipChange->setObjectName(QString::number(kIpChangeCommand));
    // exec blocks until the menu closes and returns null when it is dismissed, in which case
    // neither branch runs.
    QAction* chosen = menu.exec(m_ctrlCameraList->viewport()->mapToGlobal(position));
    if (chosen == webPage) {
        m_controller.OnOpenWebPage(row);
    } else if (chosen == ipChange) {
        m_controller.OnIpChange(row);
    }
}

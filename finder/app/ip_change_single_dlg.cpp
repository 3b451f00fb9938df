/*
 * Builds the single-camera network dialog, fills it from the controller's opening values and sends
 * each press of the main button to the controller as an IpChangeInput snapshot. The controller
 * answers through the view overrides: ShowStatus writes the status line, EnableEditing locks or
 * frees the controls, Focus puts the caret in a field named by its control id, and EndDialog
 * closes. Each control's object name is its numeric id, which is how Focus finds it again. Cancel,
 * Escape and the window's close button go to the controller first, and the dialog closes only once
 * the controller calls EndDialog.
 */
#include "finder/app/ip_change_single_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/qt/ip_address_edit.h"

namespace id = finder::ip_change_id;

namespace {

// Text passes between the controller's std::string and Qt as Latin-1, one byte per character, and
// Bytes below converts it back. Characters outside Latin-1 are not kept on the way back.
QString Latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string Bytes(const QString& text) {
    return text.toLatin1().toStdString();
}

// Sets the widget's object name to its numeric control id, which Focus later looks up with
// findChild. It returns the widget so that creating and tagging fit in one expression.
template <class T>
T* Named(T* widget, int controlId) {
    widget->setObjectName(QString::number(controlId));
    return widget;
}

}  // namespace

CIPChangeSingleDlg::CIPChangeSingleDlg(finder::IpChangeSetup setup,
                                       finder::CredentialStore& credentials,
                                       platform::Prompt& prompt, finder::IpChangeTiming timing,
                                       QWidget* parent)
    : QDialog(parent),
      m_controller(*this, m_timers, prompt, credentials, std::move(setup), timing) {
    setWindowTitle(Latin1(m_controller.Title()));
    BuildControls();

    const finder::CameraSettings& opening = m_controller.Opening();
    // An empty saved address leaves the edit blank. Only non-empty text is handed to OctetsOf.
    auto fill = [](platform::IpAddressEdit* edit, const std::string& text) {
        edit->SetOctets(text.empty() ? std::nullopt : finder::OctetsOf(text));
    };
    fill(m_ipAddress, opening.ipAddress);
    fill(m_subnetMask, opening.subnetMask);
    fill(m_gateway, opening.gateway);
    // Only mode 1 checks Static; any other value, 0 included, checks Dynamic. Both setters agree,
    // so exactly one radio button starts checked.
    m_static->setChecked(opening.mode == 1);
    m_dynamic->setChecked(opening.mode != 1);
    m_webPort->setText(Latin1(opening.webPort));
    m_streamPort->setText(Latin1(opening.streamPort));
    m_userId->setText(Latin1(m_controller.OpeningUserId()));
    m_password->setText(Latin1(m_controller.OpeningPassword()));
    // The Last Address box starts at 253, is capped at three characters and is visible only in
    // batch mode.
    m_lastAddress->setText(QStringLiteral("253"));
    // The step choices run from 1 to 10, and index 0 selects 1. Input reads the chosen text, not
    // the index.
    for (int step = 1; step <= 10; ++step) {
        m_step->addItem(QString::number(step));
    }
    m_step->setCurrentIndex(0);
    // Runs once the fields are filled, so the enabled states match the opening mode. With Dynamic
    // checked, the address edits start disabled.
    ApplyEnabling();
}

CIPChangeSingleDlg::~CIPChangeSingleDlg() = default;

void CIPChangeSingleDlg::BuildControls() {
    // Batch mode decides the label of the first address, "Start Address" or "IP Address", and
    // whether the range controls are shown.
    const bool batch = m_controller.Mode() == finder::IpChangeMode::kBatch;

    auto* group = Named(new QGroupBox(QStringLiteral("IP Address"), this), id::kAddressGroup);
    m_dynamic = Named(new QRadioButton(QStringLiteral("Dynamic IP Address"), group), id::kDynamic);
    m_static = Named(new QRadioButton(QStringLiteral("Static IP Address"), group), id::kStatic);
    m_ipAddress = Named(new platform::IpAddressEdit(group), id::kIpAddress);
    m_subnetMask = Named(new platform::IpAddressEdit(group), id::kSubnetMask);
    m_gateway = Named(new platform::IpAddressEdit(group), id::kGateway);
    m_lastAddress = Named(new QLineEdit(group), id::kLastAddress);
    m_lastAddress->setMaxLength(3);
    // Five zeros' width gives the three-digit box room for its frame and margins.
    m_lastAddress->setFixedWidth(m_lastAddress->fontMetrics().horizontalAdvance("00000"));
    m_step = Named(new QComboBox(group), id::kStep);
    m_sameValue =
        Named(new QCheckBox(QStringLiteral("All have the same value"), group), id::kSameValue);

    auto* grid = new QGridLayout(group);
    grid->addWidget(m_dynamic, 0, 0, 1, 2);
    grid->addWidget(m_static, 1, 0, 1, 2);
    auto* ipLabel = Named(
        new QLabel(batch ? QStringLiteral("Start Address") : QStringLiteral("IP Address"), group),
        id::kStartLabel);
    grid->addWidget(ipLabel, 2, 0);
    grid->addWidget(m_ipAddress, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Subnet Mask"), group), 3, 0);
    grid->addWidget(m_subnetMask, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("Default Gateway"), group), 4, 0);
    grid->addWidget(m_gateway, 4, 1);
    auto* tilde = Named(new QLabel(QStringLiteral("~"), group), id::kTilde);
    auto* lastLabel = Named(new QLabel(QStringLiteral("Last Address"), group), id::kLastLabel);
    auto* stepLabel = Named(new QLabel(QStringLiteral("Step"), group), id::kStepLabel);
    auto* batchRow = new QHBoxLayout;
    batchRow->addWidget(tilde);
    batchRow->addWidget(lastLabel);
    batchRow->addWidget(m_lastAddress);
    batchRow->addSpacing(8);
    batchRow->addWidget(stepLabel);
    batchRow->addWidget(m_step);
    batchRow->addStretch(1);
    // The range row sits in column 2 beside the first address, so a batch reads as start address ~
    // last address with a step.
    grid->addLayout(batchRow, 2, 2);
    grid->addWidget(m_sameValue, 5, 0, 1, 3);
    // The batch controls belong to mode 3 only.
    for (QWidget* w : std::initializer_list<QWidget*>{tilde, lastLabel, m_lastAddress, stepLabel,
                                                      m_step, m_sameValue}) {
        w->setVisible(batch);
    }
    ipLabel->setVisible(true);

    m_webPort = Named(new QLineEdit(this), id::kWebPort);
    m_streamPort = Named(new QLineEdit(this), id::kStreamPort);
    // The stream port is shown and still sent back in Input, but it cannot be typed into.
    m_streamPort->setReadOnly(true);
    m_userId = Named(new QLineEdit(this), id::kUserId);
    m_password = Named(new QLineEdit(this), id::kPassword);
    m_password->setEchoMode(QLineEdit::Password);
    m_status = Named(new QLineEdit(this), id::kStatus);
    m_status->setReadOnly(true);
    // Tab skips the status line, and it can never take focus, not even from Focus.
    m_status->setFocusPolicy(Qt::NoFocus);

    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel(QStringLiteral("Web Port"), this), 0, 0);
    fields->addWidget(m_webPort, 0, 1);
    fields->addWidget(new QLabel(QStringLiteral("Stream Port"), this), 0, 2);
    fields->addWidget(m_streamPort, 0, 3);
    fields->addWidget(new QLabel(QStringLiteral("ID"), this), 1, 0);
    fields->addWidget(m_userId, 1, 1);
    fields->addWidget(new QLabel(QStringLiteral("Password"), this), 1, 2);
    fields->addWidget(m_password, 1, 3);

    m_button1 = Named(new QPushButton(Latin1(m_controller.Button1Text()), this), id::kButton1);
    auto* cancel = Named(new QPushButton(QStringLiteral("Cancel"), this), id::kCancel);
    // Enter presses the controller's main button, whatever its caption.
    m_button1->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_status, 1);
    buttons->addWidget(m_button1);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(fields);
    layout->addLayout(buttons);

    connect(m_static, &QRadioButton::toggled, this, [this] { ApplyEnabling(); });
    connect(m_sameValue, &QCheckBox::toggled, this, [this] { ApplyEnabling(); });
    // Each press sends a fresh snapshot of every control. The controller decides what to check and
    // whether the dialog ends.
    connect(m_button1, &QPushButton::clicked, this, [this] { m_controller.OnButton1(Input()); });
    // Cancel goes through the reject override, so it reaches the controller instead of closing at
    // once.
    connect(cancel, &QPushButton::clicked, this, &CIPChangeSingleDlg::reject);
}

// Each address edit's FilledCount travels with its octets, so a partly typed address can be told
// apart from a complete one.
finder::IpChangeInput CIPChangeSingleDlg::Input() const {
    finder::IpChangeInput input;
    input.staticAddress = m_static->isChecked();
    input.ipAddress = m_ipAddress->GetOctets();
    input.subnetMask = m_subnetMask->GetOctets();
    input.gateway = m_gateway->GetOctets();
    input.ipAddressFilled = m_ipAddress->FilledCount();
    input.subnetMaskFilled = m_subnetMask->FilledCount();
    input.gatewayFilled = m_gateway->FilledCount();
    input.webPort = Bytes(m_webPort->text());
    input.streamPort = Bytes(m_streamPort->text());
    input.userId = Bytes(m_userId->text());
    input.password = Bytes(m_password->text());
    input.lastAddress = Bytes(m_lastAddress->text());
    input.step = Bytes(m_step->currentText());
    input.sameValue = m_sameValue->isChecked();
    return input;
}

void CIPChangeSingleDlg::ApplyEnabling() {
    // The address edits need editing allowed and Static checked. The range controls also need
    // "same value" unchecked. Example: with Static and "All have the same value" both checked, the
    // three address edits are enabled while Last Address and Step are disabled.
    const bool addresses = m_editing && m_static->isChecked();
    m_ipAddress->setEnabled(addresses);
    m_subnetMask->setEnabled(addresses);
    m_gateway->setEnabled(addresses);
    m_lastAddress->setEnabled(addresses && !m_sameValue->isChecked());
    m_step->setEnabled(addresses && !m_sameValue->isChecked());
    m_dynamic->setEnabled(m_editing);
    m_static->setEnabled(m_editing);
    // Cancel is not in this list, so it stays usable while editing is off.
    m_button1->setEnabled(m_editing);
    m_webPort->setEnabled(m_editing);
    m_streamPort->setEnabled(m_editing);
    m_userId->setEnabled(m_editing);
    m_password->setEnabled(m_editing);
}

void CIPChangeSingleDlg::ShowStatus(std::string_view text) {
    m_status->setText(Latin1(text));
}

void CIPChangeSingleDlg::EnableEditing(bool enabled) {
    // The flag is stored because toggling a radio button or the check box reruns ApplyEnabling.
    // Without it, those toggles would re-enable controls the controller had locked.
    m_editing = enabled;
    ApplyEnabling();
}

void CIPChangeSingleDlg::Focus(int controlId) {
    // Address edits are tried first because they need one of their boxes chosen. Any other id is
    // tried as a line edit, and an id that matches neither does nothing.
    if (auto* address = findChild<platform::IpAddressEdit*>(QString::number(controlId))) {
        // The first blank box, where the address is missing a number.
        int box = 0;
        // The loop stops at box 3 even when all four boxes hold text, so a full address focuses
        // its last box. Example: with "192.168" typed and the rest blank, box 2 gets focus.
        while (box < 3 && !address->Field(box)->text().isEmpty()) {
            ++box;
        }
        address->Field(box)->setFocus();
        return;
    }
    if (auto* widget = findChild<QLineEdit*>(QString::number(controlId))) {
        widget->setFocus();
        // Selecting the text lets the next keystroke replace the value the controller objected to.
        widget->selectAll();
    }
}

void CIPChangeSingleDlg::EndDialog(bool ok) {
    // Marks that the controller has chosen to close, so any reject that comes later closes
    // directly instead of going back to the controller.
    m_ending = true;
    done(ok ? QDialog::Accepted : QDialog::Rejected);
}

// QDialog routes Escape and the close button here, and the Cancel button is connected here too.
// Until EndDialog has run, they only tell the controller, which may keep the dialog open.
void CIPChangeSingleDlg::reject() {
    if (m_ending) {
        QDialog::reject();
        return;
    }
    m_controller.OnCancel();
}

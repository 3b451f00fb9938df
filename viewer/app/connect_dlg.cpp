/*
 * Builds the connect dialog's Qt controls from the layout its controller returns at start, and
 * turns those controls back into a ConnectForm for the controller to validate. Named tags each
 * control with its connect_id number, so it can be looked up by that number as a child object. The
 * constructor asks the controller for the layout first, sets the title, creates its own prompt if
 * none was passed, then builds the controls. The run button calls OnRun, which accepts the dialog
 * only when validation passes; otherwise it shows the message and moves focus to the field that
 * failed.
 */
#include "viewer/app/connect_dlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/qt/ip_address_edit.h"
#include "platform/qt/qt_prompt.h"
#include "viewer/app/qt_text.h"

namespace viewer {

namespace id = connect_id;

CConnectDialog::CConnectDialog(ConnectMode mode, ConnectValues preset, platform::Prompt* prompt,
                               QWidget* parent, bool retry)
    : ViewerDialogBase(parent), m_controller(mode, std::move(preset), retry), m_prompt(prompt) {
    // The layout supplies the caption, so it has to exist before the title is set, and the title
    // has to exist before the prompt is made from windowTitle().
    const ConnectLayout layout = m_controller.OnInitDialog();
    setWindowTitle(Latin1(layout.caption));
    if (m_prompt == nullptr) {
        // The prompt made here is owned by m_ownPrompt, so after this block m_prompt always points
        // to a prompt that outlives the controls using it.
        m_ownPrompt = std::make_unique<platform::QtPrompt>(this, windowTitle());
        m_prompt = m_ownPrompt.get();
    }
    BuildControls(layout);
}

CConnectDialog::~CConnectDialog() = default;

void CConnectDialog::BuildControls(const ConnectLayout& layout) {
    auto* nameLabel = Named(new QLabel(QStringLiteral("Session Name:"), this), id::kNameLabel);
    m_name = Named(new QLineEdit(Latin1(layout.form.name), this), id::kName);
    m_name->setReadOnly(layout.nameReadOnly);
    m_protocol = Named(new QComboBox(this), id::kProtocol);
    m_protocol->addItem(QString::fromLatin1(kProtocolName));
    m_protocol->setCurrentIndex(0);
    m_protocol->setEditable(false);
    m_address = Named(new platform::IpAddressEdit(this), id::kAddress);
    m_address->SetOctets(layout.address);
    // The dialog names the field its refusals come from.
    m_address->SetRefusalHandler(
        [this](const QString& why) { m_prompt->Show("IP Address: " + why.toStdString()); });
    m_port = Named(new QLineEdit(Latin1(layout.form.port), this), id::kPort);
    m_stream = Named(new QComboBox(this), id::kStream);
    // The combo's entries follow kStreamNames in order, so layout.streamIndex indexes into that
    // list.
    for (const char* stream : kStreamNames) {
        m_stream->addItem(QString::fromLatin1(stream));
    }
    m_stream->setCurrentIndex(layout.streamIndex);
    m_user = Named(new QLineEdit(Latin1(layout.form.user), this), id::kId);
    m_password = Named(new QLineEdit(Latin1(layout.form.password), this), id::kPassword);
    m_password->setEchoMode(QLineEdit::Password);

    auto* grid = new QGridLayout;
    // Labels and fields are paired by position; row 0 holds the session name, so these pairs fill
    // rows 1 to 6.
    const std::pair<int, const char*> labels[] = {{id::kProtocolLabel, "Protocol:"},
                                                  {id::kAddressLabel, "IP Address:"},
                                                  {id::kPortLabel, "Port:"},
                                                  {id::kStreamLabel, "Stream Index:"},
                                                  {id::kIdLabel, "ID:"},
                                                  {id::kPasswordLabel, "Password:"}};
    QWidget* fields[] = {m_protocol, m_address, m_port, m_stream, m_user, m_password};
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(m_name, 0, 1);
    // Six is the length of both the labels and the fields arrays.
    for (int row = 0; row < 6; ++row) {
        grid->addWidget(
            Named(new QLabel(QString::fromLatin1(labels[row].second), this), labels[row].first),
            row + 1, 0);
        grid->addWidget(fields[row], row + 1, 1);
    }
    // Without its row the name takes no room, so the dialog is that much shorter.
    nameLabel->setVisible(layout.nameVisible);
    m_name->setVisible(layout.nameVisible);

    auto* run = Named(new QPushButton(Latin1(layout.runText), this), id::kRun);
    auto* cancel = Named(new QPushButton(QStringLiteral("Cancel"), this), id::kCancel);
    auto* test = Named(new QPushButton(QStringLiteral("TEST"), this), id::kTest);
    auto* add = Named(new QPushButton(QStringLiteral("Add"), this), id::kHiddenAdd);
    auto* hidden = Named(new QComboBox(this), id::kHiddenCombo);
    // The test and add buttons and the extra combo are created and named, but they are hidden and
    // connected to nothing.
    test->hide();
    add->hide();
    hidden->hide();
    // Enter presses the run button, so it ends the dialog only through a passed validation.
    run->setDefault(true);
    run->setAutoDefault(true);
    // Cancel is not auto-default, so giving it the focus does not take the default role away from
    // run.
    cancel->setAutoDefault(false);
    connect(run, &QPushButton::clicked, this, [this] { OnRun(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(run);
    buttons->addWidget(cancel);
    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(buttons);
    // With a fixed size constraint the dialog takes its layout's size hint and cannot be resized,
    // so hiding the name row shrinks it.
    top->setSizeConstraint(QLayout::SetFixedSize);

    // Focus goes to the widget whose id equals layout.focus, and the address takes it in its first
    // octet box; any other id leaves the focus to Qt.
    const std::pair<int, QWidget*> focus[] = {{id::kAddress, m_address->Field(0)},
                                              {id::kId, m_user},
                                              {id::kName, m_name},
                                              {id::kCancel, cancel}};
    for (const auto& [control, widget] : focus) {
        if (control == layout.focus) {
            widget->setFocus();
        }
    }
}

ConnectForm CConnectDialog::Form() const {
    ConnectForm form;
    form.address = m_address->GetOctets();
    // The count of filled octet boxes goes along with the octets, so the controller can tell which
    // boxes were left empty.
    form.addressFields = m_address->FilledCount();
    form.streamIndex = m_stream->currentIndex();
    form.port = Bytes(m_port->text());
    form.user = Bytes(m_user->text());
    form.password = Bytes(m_password->text());
    form.name = Bytes(m_name->text());
    return form;
}

void CConnectDialog::OnRun() {
    // An empty result means the form passed validation.
    const auto failure = m_controller.Validate(Form());
    if (!failure) {
        accept();
        return;
    }
    m_prompt->Show(failure->message);
    const std::pair<int, QWidget*> fields[] = {{id::kName, m_name},
                                               {id::kAddress, m_address},
                                               {id::kPort, m_port},
                                               {id::kId, m_user},
                                               {id::kPassword, m_password}};
    // A failure field that is missing from this table, such as the stream combo, leaves the focus
    // where it was.
    for (const auto& [control, widget] : fields) {
        if (control == failure->field) {
            widget->setFocus();
        }
    }
}

}  // namespace viewer

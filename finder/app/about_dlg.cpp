/*
 * Builds the About dialog: a label with the program name and version, a word-wrapped notice, and
 * an OK button wired to accept. The labels get object names by which they can be looked up.
 */
#include "finder/app/about_dlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "finder/core/main_window_controller.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Sevrano"));
    auto* layout = new QVBoxLayout(this);
    auto* version =
        new QLabel(QString::asprintf("Sevrano, Version %s", finder::kSevranoVersion), this);
    version->setObjectName(QString::number(finder::sevrano_id::kAboutVersion));
    layout->addWidget(version);
    auto* notice = new QLabel(QString::fromLatin1(finder::kTrustedNetworkNotice), this);
    notice->setObjectName(QStringLiteral("trustedNetworkNotice"));
    // Plain text, so characters in the notice are never read as rich-text markup.
    notice->setTextFormat(Qt::PlainText);
    notice->setWordWrap(true);
    layout->addWidget(notice);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

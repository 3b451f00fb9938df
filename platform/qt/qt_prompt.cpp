#include "platform/qt/qt_prompt.h"

#include <QMessageBox>

namespace platform {

void QtPrompt::Show(std::string_view text) {
    // The texts are 8-bit, as the cameras send them, and shown as written: never read as markup.
    QMessageBox box(QMessageBox::Information, m_title,
                    QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok, m_parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace platform

#include "qt/qt_prompt.h"

#include <QMessageBox>

namespace platform {

void QtPrompt::Show(std::string_view text) {
    // The texts are 8-bit, as the cameras send them.
    QMessageBox::information(m_parent, m_title,
                             QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace platform

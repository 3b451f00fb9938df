#pragma once
// Message boxes on QMessageBox, titled like the program's window.
#include <QString>
#include <QWidget>

#include "platform/ui/prompt.h"

namespace platform {

class QtPrompt final : public Prompt {
public:
    QtPrompt(QWidget* parent, QString title) : m_parent(parent), m_title(std::move(title)) {}
    void Show(std::string_view text) override;

private:
    QWidget* m_parent;
    QString m_title;
};

}  // namespace platform

#pragma once
// The viewer's texts are 8-bit as its files and cameras hold them; Qt shows them as Latin-1.
#include <QString>
#include <string>
#include <string_view>

namespace viewer {

inline QString Latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string Bytes(const QString& text) {
    return text.toLatin1().toStdString();
}

// Control ids become object names, so tests find the controls.
template <class T>
T* Named(T* widget, int controlId) {
    widget->setObjectName(QString::number(controlId));
    return widget;
}

}  // namespace viewer

#include "platform/qt/qt_url_opener.h"

#include <QDesktopServices>
#include <QUrl>

namespace platform {

bool QtUrlOpener::Open(std::string_view url) {
    QUrl parsed(QString::fromLatin1(url.data(), static_cast<qsizetype>(url.size())),
                QUrl::StrictMode);
    return parsed.isValid() && QDesktopServices::openUrl(parsed);
}

}  // namespace platform

#include "control/host/origin_rule.h"

#include <QDir>
#include <QFileInfo>

namespace control::host {

namespace {

bool IsHttp(const QUrl& url) {
    return url.scheme() == "http" || url.scheme() == "https";
}

// The folder a file page really lies in, links followed, with its trailing '/'; empty when it
// cannot be told (a link that leads nowhere). A file that is not there yet is judged by its
// folder, or as written when that is not there either.
QString FolderOf(const QUrl& url) {
    const QFileInfo file(url.toLocalFile());
    QString path = file.canonicalFilePath();
    if (path.isEmpty()) {
        if (file.isSymLink()) {
            return {};
        }
        const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
        path = folder.isEmpty() ? QDir::cleanPath(file.absoluteFilePath())
                                : folder + '/' + file.fileName();
    } else if (file.isDir()) {
        path += '/';
    }
    return path.left(path.lastIndexOf('/') + 1);
}

}  // namespace

QString HttpOrigin(const QUrl& url) {
    if (!url.isValid() || !IsHttp(url) || url.host().isEmpty()) {
        return {};
    }
    const int port = url.port(url.scheme() == "https" ? 443 : 80);
    QString host = url.host();
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    return url.scheme() + "://" + host + ':' + QString::number(port);
}

std::optional<QString> ParseOrigin(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || !url.userInfo().isEmpty() || (url.path() != "" && url.path() != "/") ||
        url.hasQuery() || url.hasFragment()) {
        return std::nullopt;
    }
    QString origin = HttpOrigin(url);
    if (origin.isEmpty()) {
        return std::nullopt;
    }
    return origin;
}

OriginRule::OriginRule(const QUrl& opened, const QStringList& allowed) {
    for (const QString& origin : allowed) {
        m_origins.insert(origin);
    }
    if (const QString origin = HttpOrigin(opened); !origin.isEmpty()) {
        m_origins.insert(origin);
    } else if (opened.isLocalFile() && opened.host().isEmpty()) {
        m_folder = FolderOf(opened);
    }
}

bool OriginRule::Allows(const QUrl& document) const {
    if (document.isLocalFile()) {
        return !m_folder.isEmpty() && document.host().isEmpty() && FolderOf(document) == m_folder;
    }
    const QString origin = HttpOrigin(document);
    return !origin.isEmpty() && m_origins.contains(origin);
}

bool OriginRule::FrameLoads(const QUrl& url, bool allowed) {
    // Other frames are kept from the controls by their own origin.
    return allowed || !url.isLocalFile();
}

bool OriginRule::AllowsCall(const QUrl& callerOrigin, const QUrl& mainDocument) const {
    if (!Allows(mainDocument)) {
        return false;
    }
    if (callerOrigin.scheme() == "file") {
        return mainDocument.isLocalFile();
    }
    return Allows(callerOrigin);
}

QString OriginRule::Name(const QUrl& url) {
    if (const QString origin = HttpOrigin(url); !origin.isEmpty()) {
        return origin;
    }
    if (url.isLocalFile()) {
        return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    }
    // Not the whole of a data: URL, nor anything a page could write there.
    return url.scheme().isEmpty() ? QString("a page without an origin") : url.scheme() + ':';
}

}  // namespace control::host

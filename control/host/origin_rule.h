#pragma once
// Which documents may use the control's bridge: those of the page the user opened and of the
// origins the user allowed, nothing else. A page that navigates, or frames another site, must not
// hand that site a control that reaches any host of the LAN with credentials the site supplies.
//
// An http(s) origin is its scheme, host and port ("http://192.168.1.10:80"), the port always
// spelled out. A file page is allowed when it really lies (links followed) in the opened file's
// own folder, not a subfolder: pages shipped beside the opened one may link to each other. The
// engine names every file page's origin alike, so a call is judged by the main frame's document,
// and a file frame from elsewhere is not loaded at all: it could reach the page's controls
// through the page.
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <string>

namespace control::host {

// "scheme://host:port" of an http(s) URL; empty for any other.
QString HttpOrigin(const QUrl& url);

// An origin as the user writes it for --allow-origin ("http://host[:port][/]"), in the form
// HttpOrigin gives; nullopt when it is not an http(s) origin alone.
std::optional<QString> ParseOrigin(const std::string& text);

class OriginRule {
public:
    // Allows nothing: no page is open yet.
    OriginRule() = default;
    // allowed: origins as ParseOrigin gives them.
    OriginRule(const QUrl& opened, const QStringList& allowed);

    // Whether a document at url may have the bridge.
    bool Allows(const QUrl& document) const;
    // Whether a frame may load url, given what Allows said of it: any but a file the rule does
    // not allow. It takes that verdict because Allows reads the disk for a file.
    static bool FrameLoads(const QUrl& url, bool allowed);
    // Whether a bridge call may be answered: from a frame of callerOrigin (as the engine names
    // it) while the main frame shows mainDocument.
    bool AllowsCall(const QUrl& callerOrigin, const QUrl& mainDocument) const;

    // What a refused document or caller is called on the error output: its http(s) origin, the
    // file of a file page, else its scheme alone.
    static QString Name(const QUrl& url);

private:
    QSet<QString> m_origins;
    QString m_folder;  // the opened file's folder with its trailing '/'; empty: not a file
};

}  // namespace control::host

#include "control/module/cgi_command.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstring>
#include <optional>

#include "tolvane.h"

namespace control::module {

namespace {

bool HasRequestBreak(const QByteArray& text) {
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

// The page's text in the request's code set; none when it would not fit or would break a line.
std::optional<QByteArray> RequestText(const std::u16string& text, size_t limit) {
    const QByteArray bytes = QString::fromStdU16String(text).toUtf8();
    if (static_cast<size_t>(bytes.size()) > limit || HasRequestBreak(bytes)) {
        return std::nullopt;
    }
    return bytes;
}

void CopyField(char* field, size_t capacity, const QByteArray& text) {
    std::memset(field, 0, capacity);
    std::memcpy(field, text.constData(), std::min(static_cast<size_t>(text.size()), capacity - 1));
}

}  // namespace

std::u16string RunCgiCommand(const CgiRequest& request) {
    const auto host = RequestText(request.host, kCgiFieldBytes);
    const auto user = RequestText(request.user, kCgiFieldBytes);
    const auto password = RequestText(request.password, kCgiFieldBytes);
    const auto command = RequestText(request.command, kCgiCommandBytes);
    if (!host || !user || !password || !command || host->isEmpty() || command->isEmpty() ||
        request.webPort <= 0 || request.webPort > 65535) {
        return {};
    }
    CON_OBJ con{};
    CopyField(con.host, sizeof con.host, *host);
    con.port = static_cast<uint32_t>(request.webPort);
    con.timeout = 5;
    CopyField(con.user, sizeof con.user, *user);
    CopyField(con.password, sizeof con.password, *password);
    con.want_audio = 1;
    con.want_metadata = 1;
    char path[kCgiCommandBytes + 1] = {};
    CopyField(path, sizeof path, *command);

    CSocketHttp http;
    const char* body = http.CGI_Cmd(&con, path, true);
    if (body == nullptr) {
        return {};
    }
    return QString::fromUtf8(body).toStdU16String();
}

}  // namespace control::module

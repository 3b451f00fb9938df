/*
 * Reads and writes the session index line and the per-session key=value files as plain byte
 * strings, with no file access. Readers check size, NUL bytes and, for session files, a final line
 * end before parsing, and they report a problem instead of a partial result. ForEachLine strips
 * the optional UTF-8 mark and the CR of each CR LF for them. MergeSessionEdits and
 * TakeSessionFields visit the same six fields through ForEachField, so they agree on which fields
 * two windows can edit. UpdateSessionFileText rewrites an existing file in place, line by line,
 * and leaves lines it does not own as they were.
 */
#include "viewer/core/session_file.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>

#include "platform/storage/file_name.h"

namespace viewer {
namespace {

// Windows editors start the UTF-8 files they save with this mark; it is no part of the first key.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The mark a file starts with, or nothing.
std::string_view MarkOf(std::string_view bytes) {
    // Yields the first three bytes when they are the mark, or an empty view, so callers can strip
    // or copy the mark with the same call.
    return bytes.substr(0, bytes.starts_with(kUtf8Mark) ? kUtf8Mark.size() : 0);
}

// Lines end at LF; a CR before it belongs to the line end, not to the value.
template <class Visit>
void ForEachLine(std::string_view bytes, Visit visit) {
    // Without this, a marked file's first key would carry the mark and never match a key.
    bytes.remove_prefix(MarkOf(bytes).size());
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // A false return from visit stops the walk early. ParseSessionIndex uses that to stop at
        // its first list line.
        if (!visit(line)) {
            return;
        }
        // A last line with no LF is still visited, and then the walk ends.
        if (end == std::string_view::npos) {
            return;
        }
        bytes.remove_prefix(end + 1);
    }
}

// Calls visit(field, member) for every field that two edits can change.
template <class Visit>
void ForEachField(Visit visit) {
    // The name is not listed, so merges and field copies never touch it.
    visit(SessionField::kHost, &_SESSION_INFO::host);
    visit(SessionField::kUser, &_SESSION_INFO::user);
    visit(SessionField::kPassword, &_SESSION_INFO::password);
    visit(SessionField::kOption, &_SESSION_INFO::option);
    visit(SessionField::kProtocol, &_SESSION_INFO::protocol);
    visit(SessionField::kPort, &_SESSION_INFO::port);
}

}  // namespace

std::string_view SessionFieldKey(SessionField field) {
    switch (field) {
        case SessionField::kHost:
            return "Host Name";
        case SessionField::kUser:
            return "User Name";
        case SessionField::kPassword:
            return "User Password";
        case SessionField::kOption:
            return "Option";
        case SessionField::kProtocol:
            return "Protocol";
        case SessionField::kPort:
            return "Port";
    }
    // Only reached for a value outside the enum, which gets an empty key.
    return {};
}

SessionMerge MergeSessionEdits(const _SESSION_INFO& base, const _SESSION_INFO& mine,
                               const _SESSION_INFO& theirs) {
    // Starts from theirs, so any field that mine left unchanged keeps the file's current value.
    // Example: base port 554, mine 554, theirs 80 gives 80.
    SessionMerge merge{theirs, {}};
    merge.merged.name = mine.name;
    ForEachField([&](SessionField field, auto member) {
        if (mine.*member == base.*member) {
            return;
        }
        // This is a conflict only when theirs moved too and to a different value. Example: base
        // 554, mine 8554, theirs 80 records kPort and keeps 8554. If theirs were also 8554,
        // nothing is recorded.
        if (theirs.*member != base.*member && theirs.*member != mine.*member) {
            merge.conflicts.push_back(field);
        }
        merge.merged.*member = mine.*member;
    });
    return merge;
}

void TakeSessionFields(_SESSION_INFO& into, const _SESSION_INFO& from,
                       const std::vector<SessionField>& fields) {
    ForEachField([&](SessionField field, auto member) {
        if (std::find(fields.begin(), fields.end(), field) != fields.end()) {
            into.*member = from.*member;
        }
    });
}

int DecimalValue(std::string_view text) {
    size_t i = 0;
    // Blanks are the space and the characters from tab to CR, as isspace treats them in the C
    // locale.
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping at INT_MAX + 1 keeps the long long from overflowing on long digit runs and
        // still lets "-2147483648" reach INT_MIN. Example: "3000000000" gives INT_MAX and
        // "-99999999999" gives INT_MIN. Parsing stops at the first non-digit, so "12ab" gives 12,
        // and "+" alone gives 0.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;
        }
    }
    if (negative) {
        return static_cast<int>(-value);
    }
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

std::optional<std::string> SessionNameProblem(std::string_view name) {
    // ':' separates the names in the index.
    if (auto problem =
            platform::FileNameProblem(name, kMaxSessionNameBytes, "the session name", "\\:")) {
        return problem;
    }
    // The session's file would otherwise be the index file itself.
    if (std::string(name) + ".ini" == kSessionIndexFile) {
        return "the session name is the session list's own file name";
    }
    return std::nullopt;
}

std::optional<std::string> SessionValueProblem(std::string_view value) {
    for (const char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') {
            return "a value contains a line break or a NUL character";
        }
    }
    return std::nullopt;
}

IndexText ParseSessionIndex(std::string_view bytes) {
    IndexText result;
    // The size is checked first, so an oversized file is never scanned.
    if (bytes.size() > kMaxIndexBytes) {
        result.problem = "is larger than a session list can be";
        return result;
    }
    if (bytes.find('\0') != std::string_view::npos) {
        result.problem = "is not a text file";
        return result;
    }
    std::optional<std::string_view> value;
    ForEachLine(bytes, [&](std::string_view line) {
        const size_t equals = line.find('=');
        // Only the first line whose key is exactly "Session List" counts. Later list lines and all
        // other lines are ignored.
        if (equals != std::string_view::npos && line.substr(0, equals) == kSessionListKey) {
            value = line.substr(equals + 1);
            return false;
        }
        return true;
    });
    if (!value) {
        return result;
    }
    std::string_view rest = *value;
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view field = rest.substr(0, colon);
        // Empty fields are skipped. Example: "A::B:" gives A and B, and the trailing colon adds
        // nothing.
        if (!field.empty()) {
            result.names.emplace_back(field);
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    return result;
}

std::string FormatSessionIndex(const std::vector<std::string>& names) {
    std::string line = std::string(kSessionListKey) + "=";
    for (const std::string& name : names) {
        // Each name is followed by ':', so {"A","B"} becomes "Session List=A:B:\r\n". Empty names
        // are left out, since they would only be empty fields.
        if (!name.empty()) {
            line += name;
            line += ':';
        }
    }
    line += "\r\n";
    return line;
}

std::optional<std::string> ParseSessionFile(std::string_view bytes, _SESSION_INFO& session) {
    // This check must come before bytes.back(), which is undefined on an empty view.
    if (bytes.empty()) {
        return "is empty";
    }
    if (bytes.size() > kMaxSessionFileBytes) {
        return "is larger than a session file can be";
    }
    if (bytes.find('\0') != std::string_view::npos) {
        return "is not a text file";
    }
    // Every line we write ends in CR LF, so a last line without its end was cut off mid-write
    // or mid-copy and its value cannot be trusted.
    if (bytes.back() != '\n') {
        return "is cut short";
    }
    // Values are parsed into a copy, so session changes only when the whole file is accepted.
    _SESSION_INFO read = session;
    bool known = false;
    ForEachLine(bytes, [&](std::string_view line) {
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            return true;
        }
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == "Host Name") {
            // Each matching line overwrites the last, so the last line of a key wins.
            // UpdateSessionFileText relies on that when it rewrites the last one.
            read.host = value;
        } else if (key == "User Name") {
            read.user = value;
        } else if (key == "User Password") {
            read.password = value;
        } else if (key == "Option") {
            read.option = value;
        } else if (key == "Protocol") {
            read.protocol = DecimalValue(value);
        } else if (key == "Port") {
            read.port = DecimalValue(value);
        } else if (key != "Session Name") {
            return true;
        }
        known = true;
        return true;
    });
    // A file with none of the seven keys is refused, even when it is otherwise well formed text.
    if (!known) {
        return "is not a session file";
    }
    session = std::move(read);
    return std::nullopt;
}

std::string FormatSessionFile(const _SESSION_INFO& session) {
    std::string text;
    // The seven keys always come in this order, each ending in CR LF, which is the form
    // ParseSessionFile's cut-short check expects.
    text += "Session Name=" + session.name + "\r\n";
    text += "Host Name=" + session.host + "\r\n";
    text += "User Name=" + session.user + "\r\n";
    text += "User Password=" + session.password + "\r\n";
    text += "Option=" + session.option + "\r\n";
    text += "Protocol=" + std::to_string(session.protocol) + "\r\n";
    text += "Port=" + std::to_string(session.port) + "\r\n";
    return text;
}

std::string UpdateSessionFileText(std::string_view bytes, const _SESSION_INFO& session) {
    struct Key {
        std::string_view key;
        std::string value;
        bool isNumber;
        size_t lastLine = std::string_view::npos;
    };
    // lastLine stays npos for a key that no line holds. Such keys are appended at the end.
    std::array<Key, 7> keys = {{{"Session Name", session.name, false},
                                {"Host Name", session.host, false},
                                {"User Name", session.user, false},
                                {"User Password", session.password, false},
                                {"Option", session.option, false},
                                {"Protocol", std::to_string(session.protocol), true},
                                {"Port", std::to_string(session.port), true}}};
    // The mark stays where it was, in front of the first line.
    std::string text(MarkOf(bytes));
    bytes.remove_prefix(text.size());
    std::vector<std::string_view> lines;
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        // Each kept line includes its own line end, so unchanged lines are copied back byte for
        // byte.
        const size_t length = end == std::string_view::npos ? bytes.size() : end + 1;
        lines.push_back(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    auto content = [](std::string_view line) {
        if (!line.empty() && line.back() == '\n') {
            line.remove_suffix(1);
        }
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        return line;
    };
    // Every match overwrites lastLine, so after this pass each key points at its last line.
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = content(lines[i]);
        const size_t equals = line.find('=');
        for (Key& key : keys) {
            if (equals != std::string_view::npos && line.substr(0, equals) == key.key) {
                key.lastLine = i;
            }
        }
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const Key* owner = nullptr;
        for (const Key& key : keys) {
            // Keys are distinct, so at most one key can own a line.
            if (key.lastLine == i) {
                owner = &key;
            }
        }
        const std::string_view line = content(lines[i]);
        const std::string_view value =
            owner == nullptr ? std::string_view() : line.substr(owner->key.size() + 1);
        // "0554" still reads as 554: a number is rewritten only when it reads otherwise.
        const bool same = owner == nullptr ||
                          (owner->isNumber ? std::to_string(DecimalValue(value)) == owner->value
                                           : value == owner->value);
        if (same) {
            text += lines[i];
            continue;
        }
        text += owner->key;
        text += '=';
        text += owner->value;
        // Appends whatever line end the old line had: CR LF, LF or none.
        text += lines[i].substr(line.size());
    }
    for (const Key& key : keys) {
        if (key.lastLine == std::string_view::npos) {
            // If the last old line had no LF, one is added first so the new key does not join that
            // line. When the input had no lines, the seven keys are written in array order.
            if (!lines.empty() && text.back() != '\n') {
                text += "\r\n";
            }
            text += std::string(key.key) + "=" + key.value + "\r\n";
        }
    }
    return text;
}

}  // namespace viewer

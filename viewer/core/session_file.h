#pragma once
// The session store's two text formats, read and written without touching a disk: the index line
// "Session List=A:B:" and the seven-line session file, both with CR LF line ends. Readers take
// files a user may have edited, cut short or replaced, and say what is wrong instead of guessing.
// A UTF-8 byte-order mark at the start (as Windows editors save a file) is read past and kept.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viewer {

// One stored camera session.
struct _SESSION_INFO {
    std::string name;
    std::string host;
    std::string user;
    std::string password;  // clear text, as the file format keeps it
    std::string option;    // "stream1", "stream2" or "stream3"
    int protocol = 0;
    int port = 0;

    bool operator==(const _SESSION_INFO&) const = default;
};

inline constexpr char kSessionIndexFile[] = "__SessionData__.ini";
inline constexpr char kSessionListKey[] = "Session List";
inline constexpr size_t kMaxIndexBytes = 1 << 20;
inline constexpr size_t kMaxSessionFileBytes = 64 * 1024;
// A session's file name is its name and ".ini", within the file system's 255 bytes.
inline constexpr size_t kMaxSessionNameBytes = 251;

// The C runtime's atoi without its overflow: leading blanks, a sign, digits; clamped to int.
int DecimalValue(std::string_view text);

// Why name cannot name a session (and so a file in the store's folder), or nothing when it can.
// Refused: empty, "." and "..", over kMaxSessionNameBytes, path separators, the index's ':',
// control characters, and the index file's own name.
std::optional<std::string> SessionNameProblem(std::string_view name);

// Why a value cannot go into a session file line (a line break or NUL would split or cut it).
std::optional<std::string> SessionValueProblem(std::string_view value);

struct IndexText {
    std::vector<std::string> names;      // the non-empty fields in order, unchecked
    std::optional<std::string> problem;  // set when the text is not a session index at all
};

// The names listed by an index file's bytes. No "Session List" line lists nothing.
IndexText ParseSessionIndex(std::string_view bytes);
std::string FormatSessionIndex(const std::vector<std::string>& names);

// Fills session's values (not its name) from a session file's bytes; the problem when the bytes
// are not a whole session file (cut short, binary, another kind of file), leaving session as is.
std::optional<std::string> ParseSessionFile(std::string_view bytes, _SESSION_INFO& session);
std::string FormatSessionFile(const _SESSION_INFO& session);

// The values of a session one window may edit while another edits the same file.
enum class SessionField { kHost, kUser, kPassword, kOption, kProtocol, kPort };

// The key of field's line in a session file ("Host Name", "Port", ...).
std::string_view SessionFieldKey(SessionField field);

struct SessionMerge {
    _SESSION_INFO merged;
    // Fields both sides changed from base, to different values; merged holds mine's values.
    std::vector<SessionField> conflicts;
};

// Two edits of one session meeting: base is what was shown, mine what was made of it here,
// theirs what the file holds now. Each field takes the side that changed it, theirs when neither
// did. The name is mine's.
SessionMerge MergeSessionEdits(const _SESSION_INFO& base, const _SESSION_INFO& mine,
                               const _SESSION_INFO& theirs);

// Copies the given fields' values from `from` into `into`.
void TakeSessionFields(_SESSION_INFO& into, const _SESSION_INFO& from,
                       const std::vector<SessionField>& fields);

// A session file's bytes (as ParseSessionFile takes them) with session's values written in:
// only a value that reads otherwise is rewritten, on the last line of its key (the one a reader
// takes); every other line, a newer layout's keys among them, stays as it was, line end and
// all. A value without a line gets one at the end.
std::string UpdateSessionFileText(std::string_view bytes, const _SESSION_INFO& session);

}  // namespace viewer

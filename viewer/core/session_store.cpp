/*
 * Keeps stored sessions as one file per session plus a session list (index) file, all in a Config
 * folder under the base folder, and holds the loaded sessions in m_list. Load reads the index and
 * each listed file, skipping bad, duplicate or surplus names and gathering at most a capped number
 * of messages in m_problems. Add writes a new file without overwriting and then rewrites the
 * index. Delete unlinks under the folder lock. Update merges this edit with the file as it is now,
 * asking the chooser about conflicts. Each index rewrite drops listed sessions whose files are
 * gone, keeps names that another process listed, and sets aside an unreadable index instead of
 * overwriting it.
 */
#include "viewer/core/session_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "platform/storage/file_system.h"
#include "platform/storage/stored_file.h"
#include "platform/trace/notepad_trace.h"

namespace viewer {
namespace {

// Passwords sit in these files in clear text: only the user may read them.
constexpr mode_t kFolderMode = 0700;
// Also the mode the .lock file is created with.
constexpr mode_t kFileMode = 0600;
// Caps the per-session messages of one load; any beyond this are folded into a single "... and N
// more." line.
constexpr size_t kMaxProblems = 20;
// Set-aside names tried in turn: index.bad, then index.bad.1 up to index.bad.99.
constexpr int kMaxSetAside = 100;
// An update asks again when the file changed once more while the user chose; not for ever.
constexpr int kMaxMergeRounds = 3;

// Serialises index rewrites, updates and deletes between stores of this and other processes, so
// each one merges what the one before it saved. Not re-entrant: one per operation.
class FolderLock {
public:
    // Opens or creates .lock in the folder and blocks on an exclusive flock, retrying when a
    // signal interrupts the wait; if open fails, Held is false and nothing is locked.
    explicit FolderLock(const std::string& folder)
        : m_fd(::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode)) {
        if (m_fd >= 0) {
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    // Closing the descriptor releases the flock.
    ~FolderLock() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd;
};

// lstat does not follow links, so a dangling symlink still counts as existing.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

// Empty when the platform has no user data folder; the constructor then keeps m_folder empty and
// MakeFolder reports it.
std::string CSessionStore::DefaultBaseFolder() {
    const auto data = platform::UserDataFolder();
    return data ? *data + "/halvorin" : std::string();
}

// A base of "/data/halvorin" gives "/data/halvorin/Config"; an empty base stays empty rather than
// becoming the relative "/Config".
CSessionStore::CSessionStore(std::string baseFolder)
    : m_folder(baseFolder.empty() ? std::string() : std::move(baseFolder) + "/Config") {}

// The name is not checked here; callers check it with SessionNameProblem before a path built from
// it is read, written or unlinked.
std::string CSessionStore::SessionPath(std::string_view name) const {
    return m_folder + "/" + std::string(name) + ".ini";
}

std::string CSessionStore::IndexPath() const {
    return m_folder + "/" + kSessionIndexFile;
}

// Returns 0 so int methods can end with return Fail(...); bool callers compare the result with 0.
int CSessionStore::Fail(std::string text) {
    m_lastError = std::move(text);
    return 0;
}

bool CSessionStore::MakeFolder() {
    if (m_folder.empty()) {
        Fail("there is no data folder to keep sessions in (neither XDG_DATA_HOME nor HOME is set)");
        return false;
    }
    if (const int error = platform::MakeFolders(m_folder, kFolderMode); error != 0) {
        Fail("the folder " + m_folder + " cannot be made: " + platform::ErrnoText(error));
        return false;
    }
    return true;
}

// Always returns 1 and marks the store loaded; failures show only in m_problems. m_list is not
// cleared, and ReadIndex treats names already in it as listed.
int CSessionStore::Load() {
    m_problems.clear();
    ReadIndex();
    m_loaded = 1;
    return 1;
}

// A missing index (ENOENT) quietly gives an empty list. Other read errors or a parse problem add
// one message and add no sessions; the promise of setting it aside is kept by NamesToKeep on the
// next index write.
int CSessionStore::ReadIndex() {
    if (!MakeFolder()) {
        m_problems.push_back("Sessions cannot be kept: " + m_lastError);
        return 0;
    }
    const std::string path = IndexPath();
    const platform::FileRead file = platform::ReadWholeFile(path, kMaxIndexBytes);
    if (file.error != 0) {
        platform::NotepadTrace("(RL) File open error : %d\n", file.error);
        platform::NotepadTrace("(RL) File Path = [%s]\n", path.c_str());
        if (file.error != ENOENT) {
            m_problems.push_back(
                "The session list " + path +
                (file.error == EFBIG
                     ? std::string(" is larger than a session list can be")
                     : " cannot be read (" + platform::ErrnoText(file.error) + ")") +
                "; it is set aside before the list is next saved.");
        }
        return 0;
    }
    const IndexText index = ParseSessionIndex(file.bytes);
    if (index.problem) {
        m_problems.push_back("The session list " + path + " " + *index.problem +
                             "; it is set aside before the list is next saved.");
        return 0;
    }
    // unused counts every reported name, even past the cap: 25 reports show 20 messages and then
    // "... and 5 more."
    size_t unused = 0;
    auto report = [&](std::string text) {
        if (++unused <= kMaxProblems) {
            m_problems.push_back(std::move(text));
        }
    };
    std::set<std::string_view> listed;
    for (int i = 0; i < m_list.Count(); ++i) {
        listed.insert(m_list.At(i)->name);
    }
    for (size_t i = 0; i < index.names.size(); ++i) {
        const std::string& name = index.names[i];
        // At the cap, report counts this name and the next line adds the rest: with 10 names and
        // the cap reached at i = 7, 1 + 2 = 3 names go unshown. They stay in the index because
        // NamesToKeep keeps the index's unlisted names whose files exist.
        if (m_list.Count() >= kMaxSessions) {
            report("Only the first " + std::to_string(kMaxSessions) +
                   " sessions are shown; the others stay in the list.");
            unused += index.names.size() - i - 1;
            break;
        }
        if (const auto problem = SessionNameProblem(name)) {
            report("A listed session is skipped: " + *problem + ".");
            continue;
        }
        // listed holds views into list entries and into index.names, neither of which changes
        // during the loop.
        if (!listed.insert(name).second) {
            report("The session \"" + name + "\" is listed twice; it is shown once.");
            continue;
        }
        // If reading or adding fails, the unique_ptr frees the session; once m_list.Add succeeds,
        // release leaves the entry to the list.
        auto session = std::make_unique<_SESSION_INFO>();
        session->name = name;
        if (!ReadSession(session.get())) {
            report("The session \"" + name + "\" is skipped: " + m_lastError + ".");
            continue;
        }
        // at is the position in the index, so traced numbers skip the names that were skipped.
        const int at = static_cast<int>(i);
        platform::NotepadTrace("[%2d] session name = %s\n", at, session->name.c_str());
        platform::NotepadTrace("[%2d] Host Name=%s\n", at, session->host.c_str());
        platform::NotepadTrace("[%2d] User Name=%s\n", at, session->user.c_str());
        platform::NotepadTrace("[%2d] Option=%s\n", at, session->option.c_str());
        platform::NotepadTrace("[%2d] Protocol=%d\n", at, session->protocol);
        platform::NotepadTrace("[%2d] Port=%d\n", at, session->port);
        if (m_list.Add(session.get()) < 0) {
            report("The session \"" + name + "\" is skipped: out of memory.");
            continue;
        }
        session.release();
    }
    if (unused > kMaxProblems) {
        m_problems.push_back("... and " + std::to_string(unused - kMaxProblems) + " more.");
    }
    return 1;
}

// The name is checked first so a bad name never builds a path; on failure m_lastError names the
// file and its problem.
int CSessionStore::ReadSession(_SESSION_INFO* session) {
    if (const auto problem = SessionNameProblem(session->name)) {
        return Fail(*problem);
    }
    if (const auto problem = ReadSessionFile(*session)) {
        return Fail("its file " + SessionPath(session->name) + " " + *problem);
    }
    return 1;
}

std::optional<std::string> CSessionStore::ReadSessionFile(_SESSION_INFO& session) const {
    const std::string path = SessionPath(session.name);
    const platform::FileRead file = platform::ReadWholeFile(path, kMaxSessionFileBytes);
    if (file.error != 0) {
        platform::NotepadTrace("(R) File open error : %d\n", file.error);
        platform::NotepadTrace("(R) File Path = [%s]\n", path.c_str());
        if (file.error == EFBIG) {
            return "is larger than a session file can be";
        }
        if (file.error == EINVAL) {
            return "is not a regular file";
        }
        return "cannot be read (" + platform::ErrnoText(file.error) + ")";
    }
    return ParseSessionFile(file.bytes, session);
}

// If the existing file parses, the plain "exists" message is enough; if it is damaged, the message
// names the file, since the user cannot see it in the list.
int CSessionStore::RefuseTakenName(const std::string& name) {
    _SESSION_INFO there;
    there.name = name;
    if (const auto problem = ReadSessionFile(there)) {
        // Not listed, so the user cannot see why the name is taken: say which file holds it.
        return Fail("its file " + SessionPath(name) + " is damaged (it " + *problem +
                    ") and is left as it is; move it away or delete it to use this name");
    }
    return Fail("a session named \"" + name + "\" exists");
}

// The name, then host, user, password and option in that order; the first problem found is the
// error. The folder is made last, only for values that can be written.
bool CSessionStore::ReadyToWrite(const _SESSION_INFO& session) {
    if (const auto problem = SessionNameProblem(session.name)) {
        return Fail(*problem) != 0;
    }
    for (const std::string* value :
         {&session.host, &session.user, &session.password, &session.option}) {
        if (const auto problem = SessionValueProblem(*value)) {
            return Fail(*problem) != 0;
        }
    }
    return MakeFolder();
}

int CSessionStore::WriteSession(const _SESSION_INFO* session) {
    return WriteSession(session, FormatSessionFile(*session));
}

// Takes prebuilt text so Update can write an edited copy of the file's own text; this call
// replaces an existing file.
int CSessionStore::WriteSession(const _SESSION_INFO* session, const std::string& text) {
    if (!ReadyToWrite(*session)) {
        return 0;
    }
    const int error = platform::SaveFileAtomically(SessionPath(session->name), text, kFileMode);
    if (error != 0) {
        platform::NotepadTrace("(W) File open error : %d\n", error);
        return Fail("the file " + SessionPath(session->name) + " cannot be written (" +
                    platform::ErrnoText(error) + ")");
    }
    return 1;
}

// The names in the index on disk that must survive a rewrite: not deleted by this store, valid,
// not already in m_list or repeated, and backed by an existing file. If another window added "b"
// after this one loaded "a", the index holds a and b, keep is {b}, and b is written after a.
std::optional<std::vector<std::string>> CSessionStore::NamesToKeep() {
    const std::string path = IndexPath();
    const platform::FileRead file = platform::ReadWholeFile(path, kMaxIndexBytes);
    IndexText index;
    if (file.error == 0) {
        index = ParseSessionIndex(file.bytes);
    }
    if ((file.error != 0 && file.error != ENOENT) || index.problem) {
        // Not ours to overwrite: it may be a session list we cannot read yet.
        for (int n = 0; n < kMaxSetAside; ++n) {
            // RENAME_NOREPLACE never overwrites an earlier set-aside copy: EEXIST moves on to the
            // next suffix, and any other error stops. On success nothing is kept, since the old
            // names could not be read.
            const std::string aside = path + ".bad" + (n == 0 ? "" : "." + std::to_string(n));
            if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) ==
                0) {
                platform::NotepadTrace("session list set aside as %s\n", aside.c_str());
                return std::vector<std::string>{};
            }
            if (errno != EEXIST) {
                break;
            }
        }
        Fail("the session list " + path + " cannot be set aside");
        return std::nullopt;
    }
    std::vector<std::string> keep;
    std::set<std::string_view> seen;
    for (int i = 0; i < m_list.Count(); ++i) {
        seen.insert(m_list.At(i)->name);
    }
    for (const std::string& name : index.names) {
        if (m_deleted.count(name) != 0 || SessionNameProblem(name) || !seen.insert(name).second) {
            continue;
        }
        if (Exists(SessionPath(name))) {
            keep.push_back(name);
        }
    }
    return keep;
}

// The lock is taken after MakeFolder because the lock file lives in that folder.
int CSessionStore::WriteIndex() {
    if (!MakeFolder()) {
        return 0;
    }
    const FolderLock lock(m_folder);
    if (!lock.Held()) {
        platform::NotepadTrace("(WL) File open error : %d\n", errno);
        return Fail("the session list cannot be locked in " + m_folder);
    }
    return WriteIndexLocked();
}

void CSessionStore::Forget(std::string_view name) {
    for (int i = 0; i < m_list.Count(); ++i) {
        if (m_list.At(i)->name == name) {
            m_list.RemoveAt(i);
            return;
        }
    }
}

// Runs with the folder lock held, from WriteIndex or Delete. This store's listed sessions come
// first, then the names kept from disk.
int CSessionStore::WriteIndexLocked() {
    std::vector<std::string> names;
    // i advances only for a kept entry, because RemoveAt moves the later entries down.
    for (int i = 0; i < m_list.Count();) {
        // Gone when another window deleted it since we loaded: listing it would bring it back,
        // and showing it would offer a session that is no more.
        if (!Exists(SessionPath(m_list.At(i)->name))) {
            m_list.RemoveAt(i);
            continue;
        }
        names.push_back(m_list.At(i)->name);
        ++i;
    }
    auto keep = NamesToKeep();
    // NamesToKeep has already set m_lastError; the index is not written.
    if (!keep) {
        platform::NotepadTrace("(WL) File open error : %d\n", EEXIST);
        return 0;
    }
    for (std::string& name : *keep) {
        names.push_back(std::move(name));
    }
    const int error =
        platform::SaveFileAtomically(IndexPath(), FormatSessionIndex(names), kFileMode);
    if (error != 0) {
        platform::NotepadTrace("(WL) File open error : %d\n", error);
        return Fail("the session list " + IndexPath() + " cannot be written (" +
                    platform::ErrnoText(error) + ")");
    }
    return 1;
}

// The pointer is owned by m_list and is invalid once that entry is removed.
_SESSION_INFO* CSessionStore::FindByName(std::string_view name) const {
    for (int i = 0; i < m_list.Count(); ++i) {
        if (m_list.At(i)->name == name) {
            return m_list.At(i);
        }
    }
    return nullptr;
}

// Checks run in order: empty name, bad name, already listed, file already on disk, bad values;
// then the file is written with overwriting off.
int CSessionStore::Add(const _SESSION_INFO* session) {
    if (session->name.empty()) {
        return Fail("the session name is empty");
    }
    if (const auto problem = SessionNameProblem(session->name)) {
        return Fail(*problem);
    }
    if (FindByName(session->name) != nullptr) {
        return Fail("a session named \"" + session->name + "\" exists");
    }
    if (Exists(SessionPath(session->name))) {
        return RefuseTakenName(session->name);
    }
    if (!ReadyToWrite(*session)) {
        return 0;
    }
    // Another window may make the same file between the check and here: never overwrite it.
    const int error = platform::SaveFileAtomically(SessionPath(session->name),
                                                   FormatSessionFile(*session), kFileMode, false);
    if (error != 0) {
        platform::NotepadTrace("(W) File open error : %d\n", error);
        if (error == EEXIST) {
            return RefuseTakenName(session->name);
        }
        return Fail("the file " + SessionPath(session->name) + " cannot be written (" +
                    platform::ErrnoText(error) + ")");
    }
    // The list keeps its own copy; the caller's session is untouched.
    auto copy = std::make_unique<_SESSION_INFO>(*session);
    if (m_list.Add(copy.get()) < 0) {
        return Fail("out of memory");
    }
    copy.release();
    // A name deleted and then added again must be listed by the next index rewrite, not filtered
    // out by m_deleted.
    m_deleted.erase(session->name);
    return WriteIndex();
}

// The entry leaves m_list before any check, so it is gone from the list even when the deletion
// then fails.
int CSessionStore::Delete(const _SESSION_INFO* session) {
    Forget(session->name);
    if (session->name.empty()) {
        return Fail("the session name is empty");
    }
    // A name that is not a plain file name must never reach unlink.
    if (const auto problem = SessionNameProblem(session->name)) {
        return Fail(*problem);
    }
    if (!MakeFolder()) {
        return 0;
    }
    // Under the lock, so an update in another window never writes the file back after this.
    const FolderLock lock(m_folder);
    if (!lock.Held()) {
        return Fail("the session list cannot be locked in " + m_folder);
    }
    ::unlink(SessionPath(session->name).c_str());
    m_deleted.insert(session->name);
    return WriteIndexLocked();
}

// A three-way merge: base is the listed copy this edit started from, ours is session, theirs is
// the file as read now. Each round reads and writes under the lock but asks the chooser with the
// lock released, so other windows are not blocked while the user decides.
int CSessionStore::Update(const _SESSION_INFO* session, const ConflictChooser& choose) {
    if (!ReadyToWrite(*session)) {
        return 0;
    }
    // A copy: session may be the list's own entry, which Forget frees.
    const std::string name = session->name;
    const std::string path = SessionPath(name);
    // What the list showed is what this edit was made from; a session it does not hold is
    // taken as the file is, so the edit's values all go in.
    std::optional<_SESSION_INFO> base;
    if (const _SESSION_INFO* listed = FindByName(name)) {
        base = *listed;
    }
    std::optional<std::pair<_SESSION_INFO, ConflictChoice>> decided;
    // A round that ends in a question reads the file again. The answer applies only if the file
    // still equals what was asked about, so a file that changes again during every question fails
    // after three rounds.
    for (int round = 0; round < kMaxMergeRounds; ++round) {
        SessionConflict conflict;
        {
            const FolderLock lock(m_folder);
            if (!lock.Held()) {
                return Fail("the session list cannot be locked in " + m_folder);
            }
            const platform::FileRead file = platform::ReadWholeFile(path, kMaxSessionFileBytes);
            if (file.error == ENOENT) {
                Forget(name);
                return Fail("the session \"" + name + "\" was deleted in another window");
            }
            if (file.error != 0) {
                return Fail("its file " + path + " cannot be read (" +
                            platform::ErrnoText(file.error) + "); it is left as it is");
            }
            _SESSION_INFO theirs;
            theirs.name = name;
            if (const auto problem = ParseSessionFile(file.bytes, theirs)) {
                return Fail("its file " + path + " " + *problem + "; it is left as it is");
            }
            SessionMerge merge = MergeSessionEdits(base.value_or(theirs), *session, theirs);
            // An earlier answer about this same file content settles the conflicts: kTakeTheirs
            // copies the conflicting fields from theirs into merged, and otherwise this edit's
            // values stay.
            if (!merge.conflicts.empty() && decided && decided->first == theirs) {
                if (decided->second == ConflictChoice::kTakeTheirs) {
                    TakeSessionFields(merge.merged, theirs, merge.conflicts);
                }
                merge.conflicts.clear();
            }
            if (merge.conflicts.empty()) {
                // The file's own text is edited; when it comes out unchanged, no write happens.
                // The listed entry then becomes merged, so it is the base of the next edit.
                const std::string text = UpdateSessionFileText(file.bytes, merge.merged);
                if (text != file.bytes && !WriteSession(&merge.merged, text)) {
                    return 0;
                }
                if (_SESSION_INFO* listed = FindByName(name)) {
                    *listed = merge.merged;
                }
                return 1;
            }
            conflict = SessionConflict{name, std::move(merge.conflicts), *session, theirs};
        }
        // With no chooser, any conflict fails the update.
        if (!choose) {
            return Fail("the session \"" + name +
                        "\" was changed in another window where this edit changes it too");
        }
        const ConflictChoice choice = choose(conflict);
        // conflict.theirs is moved into decided only after choose has returned.
        decided.emplace(std::move(conflict.theirs), choice);
    }
    return Fail("the session \"" + name + "\" kept changing in another window; it is not saved");
}

}  // namespace viewer

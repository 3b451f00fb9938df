#pragma once
// `CSessionStore`: the named camera sessions the session list keeps between runs, as text files
// in a "Config" folder under the viewer's data folder: the index naming the sessions and one
// file per session. Files are saved whole under a temporary name and renamed into place; a damaged
// or foreign file is reported and skipped, and its name kept in the index, so no other session is
// lost with it.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/core/session_file.h"
#include "viewer/core/vector.h"

namespace viewer {

// What the user picks when an edit here and one in another window changed the same value.
enum class ConflictChoice { kKeepMine, kTakeTheirs };

struct SessionConflict {
    std::string name;
    std::vector<SessionField> fields;  // the values both changed, differently
    _SESSION_INFO mine;
    _SESSION_INFO theirs;  // what the file holds now
};

// Asked with no lock held, so it may wait for the user.
using ConflictChooser = std::function<ConflictChoice(const SessionConflict&)>;

class CSessionStore {
public:
    static constexpr int kInitialCapacity = 10;
    static constexpr int kGrowthStep = 10;
    // Load reads at most this many sessions; the rest stay listed in the index.
    static constexpr int kMaxSessions = 1000;

    // The viewer's data folder: $XDG_DATA_HOME/halvorin (or ~/.local/share/halvorin); empty when
    // the user has neither.
    static std::string DefaultBaseFolder();

    // The files live in baseFolder/Config.
    explicit CSessionStore(std::string baseFolder = DefaultBaseFolder());
    ~CSessionStore() = default;
    CSessionStore(const CSessionStore&) = delete;
    CSessionStore& operator=(const CSessionStore&) = delete;

    // Always 1; what could not be read is in Problems().
    int Load();
    int Add(const _SESSION_INFO* session);
    int Delete(const _SESSION_INFO* session);
    // Saves an edit of a listed session made from what the list shows. The file is read again
    // first: values changed there since (another window's save) are kept where this edit left
    // them alone; where both changed one value, choose picks the side (without it the update
    // fails). Lines the edit does not change stay as they were. A session whose file is gone was
    // deleted elsewhere: it is not saved and leaves the list (FindByName no longer finds it).
    int Update(const _SESSION_INFO* session, const ConflictChooser& choose = {});
    int ReadSession(_SESSION_INFO* session);
    int WriteSession(const _SESSION_INFO* session);
    // Sessions whose file is gone (deleted in another window) leave the list too.
    int WriteIndex();
    _SESSION_INFO* FindByName(std::string_view name) const;

    int Count() const { return m_list.Count(); }
    _SESSION_INFO* At(int index) const { return m_list.At(index); }
    int Capacity() const { return m_list.Capacity(); }
    uint32_t Loaded() const { return m_loaded; }

    // One line per file the last Load could not use, each naming the file and what is wrong.
    const std::vector<std::string>& Problems() const { return m_problems; }
    // What the last failed operation ran into.
    const std::string& LastError() const { return m_lastError; }
    const std::string& Folder() const { return m_folder; }
    std::string SessionPath(std::string_view name) const;
    std::string IndexPath() const;

private:
    int ReadIndex();
    // Fills session's values from its file; what is wrong with the file when it cannot.
    std::optional<std::string> ReadSessionFile(_SESSION_INFO& session) const;
    // Fails an Add whose name has a file already, saying whether that file is a session or
    // a damaged one (which the list does not show).
    int RefuseTakenName(const std::string& name);
    // Saves text as session's file once its name and values are checked.
    int WriteSession(const _SESSION_INFO* session, const std::string& text);
    bool MakeFolder();
    // A session's name and values can go into a file, and its folder is there; false with
    // LastError set otherwise.
    bool ReadyToWrite(const _SESSION_INFO& session);
    // WriteIndex with the folder's lock already held.
    int WriteIndexLocked();
    void Forget(std::string_view name);
    int Fail(std::string text);
    // The names an index rewrite carries over from the index on disk: listed there, not in our
    // list, not deleted by us, and still with a file (another window's sessions, or ones whose
    // file could not be read). Sets aside an index that is not one, so it is never overwritten.
    // Nothing (and LastError set) when such an index cannot be set aside.
    std::optional<std::vector<std::string>> NamesToKeep();

    std::string m_folder;
    uint32_t m_loaded = 0;
    CVector<_SESSION_INFO> m_list{kInitialCapacity, kGrowthStep, true};
    std::set<std::string> m_deleted;
    std::vector<std::string> m_problems;
    std::string m_lastError;
};

}  // namespace viewer

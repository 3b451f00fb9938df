/*
 * Tests CSessionStore, which keeps sessions under "<base>/Config" as an index file
 * "__SessionData__.ini" whose Session List line names them, separated by ':', plus one
 * "<name>.ini" per session, together with the free functions that parse and format these texts.
 * Most tests give a store the fixture's temporary base path, call Load(), then Add, Update or
 * Delete, and check the exact bytes on disk, the in-memory list (Count, At, FindByName) and the
 * Problems and LastError reports. The ground covered includes file modes, saves that never leave
 * partial files, tolerant reading of damaged or hostile input, size and count limits, concurrent
 * writers, and merging edits from two stores loaded from one folder, where a value changed on both
 * sides goes to a callback.
 */
#include "viewer/core/session_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/trace/notepad_trace.h"
#include "testing/temp_folder.h"

namespace viewer {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so CR LF pairs and NUL bytes compare exactly.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncates the file and writes exactly the given bytes in binary mode, so tests can plant CR LF,
// LF-only, NUL or oversized content that the store must then cope with.
void WriteBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// User, password, option and protocol are fixed and only name, host and port vary, so two calls
// with equal arguments compare equal and can serve as expected values.
_SESSION_INFO Session(std::string name, std::string host = "198.51.100.7", int port = 554) {
    return _SESSION_INFO{std::move(name), std::move(host), "admin", "s3cret", "stream2", 0, port};
}

// Collects session names in list order through Count and At, so a whole order can be checked in
// one expectation.
std::vector<std::string> Names(const CSessionStore& store) {
    std::vector<std::string> names;
    for (int i = 0; i < store.Count(); ++i) {
        names.push_back(store.At(i)->name);
    }
    return names;
}

// Each test gets its own temporary base folder. The store is handed the base path and works in its
// Config subfolder, which the constructor creates so tests can plant files before a store loads.
class SessionStoreTest : public ::testing::Test {
protected:
    SessionStoreTest() { fs::create_directories(Config()); }
    std::string Config() const { return m_base.Path() + "/Config"; }
    std::string File(const std::string& name) const { return Config() + "/" + name; }
    // The index lists the names; each session's values live in File(name + ".ini").
    std::string Index() const { return File("__SessionData__.ini"); }

    testing_support::TempFolder m_base{"sessions"};
};

TEST_F(SessionStoreTest, SavesExactBytesOnlyTheUserCanReadAndLoadsThemBack) {
    // Config is removed so the store must create it, and the 0700 check below then sees a folder
    // the store made.
    fs::remove(Config());
    {
        CSessionStore store(m_base.Path());
        store.Load();
        // Loaded() is 1 even though neither the folder nor the index existed, so an absent index
        // is an empty list, not a failed load.
        EXPECT_EQ(store.Loaded(), 1u);
        const _SESSION_INFO gate = Session("Gate", "198.51.100.7", 8554);
        // Hall's password contains '=', so the reload below shows that a value is everything after
        // the first '='.
        const _SESSION_INFO hall = {"Hall", "198.51.100.9", "op", "p=w", "stream3", 0, 554};
        // Each Add writes the session file and rewrites the index, returning 1 on success; on
        // failure LastError gives the reason.
        ASSERT_EQ(store.Add(&gate), 1) << store.LastError();
        ASSERT_EQ(store.Add(&hall), 1) << store.LastError();
    }
    // Names appear in the order they were added, each followed by ':', and the line ends in CR LF.
    EXPECT_EQ(ReadBytes(Index()), "Session List=Gate:Hall:\r\n");
    // One Key=Value line per field in this fixed order, with protocol and port written as decimal.
    EXPECT_EQ(ReadBytes(File("Gate.ini")),
              "Session Name=Gate\r\nHost Name=198.51.100.7\r\nUser Name=admin\r\n"
              "User Password=s3cret\r\nOption=stream2\r\nProtocol=0\r\nPort=8554\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(File("Gate.ini").c_str(), &info), 0);
    // Only the owner may read or write the file, which holds the password as plain text.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(Config().c_str(), &info), 0);
    // The folder the store created is owner-only as well.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Saves go through a temporary name that never stays behind.
    for (const auto& entry : fs::directory_iterator(Config())) {
        const std::string name = entry.path().filename().string();
        // A temporary file left over from any save would appear here under a name that fails this
        // check.
        EXPECT_TRUE(name.ends_with(".ini") || name == ".lock") << name;
    }

    // A second store on the same folder shows the values come from disk, not from the first
    // store's memory.
    CSessionStore again(m_base.Path());
    again.Load();
    // Problems holds per-load complaints; empty means every listed session loaded.
    EXPECT_TRUE(again.Problems().empty());
    ASSERT_EQ(Names(again), (std::vector<std::string>{"Gate", "Hall"}));
    // Whole-session equality shows that every field, including port 8554, survived the round trip.
    EXPECT_EQ(*again.At(0), Session("Gate", "198.51.100.7", 8554));
    EXPECT_EQ(again.At(1)->password, "p=w");
}

// A save that fails part way (here the disk refuses more than a few bytes) leaves the files as
// they were and no half-written file behind.
TEST_F(SessionStoreTest, ASaveThatFailsMidWayLeavesTheOldFilesWhole) {
    CSessionStore store(m_base.Path());
    store.Load();
    const _SESSION_INFO gate = Session("Gate");
    ASSERT_EQ(store.Add(&gate), 1);
    const std::string file = ReadBytes(File("Gate.ini"));
    const std::string index = ReadBytes(Index());

    // SIGXFSZ is ignored so that writing past the file size limit makes the write fail instead of
    // ending the test process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Soft limit of 10 bytes, hard limit unchanged so the old soft limit can be restored below.
    // Any whole session file is longer than this, so both saves fail part way.
    const rlimit small{10, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const _SESSION_INFO changed = Session("Gate", "198.51.100.200");
    const _SESSION_INFO hall = Session("Hall");
    // Results are only checked after the limit and signal handler are restored, so a failed
    // assertion cannot leave them in place for later tests.
    const int updated = store.Update(&changed);
    const int added = store.Add(&hall);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(updated, 0);
    EXPECT_EQ(added, 0);
    // Gate.ini still holds the bytes it had before the failed update, so the new content never
    // took its place.
    EXPECT_EQ(ReadBytes(File("Gate.ini")), file);
    EXPECT_EQ(ReadBytes(Index()), index);
    // The failed Add created no Hall.ini.
    EXPECT_FALSE(fs::exists(File("Hall.ini")));
    for (const auto& entry : fs::directory_iterator(Config())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.ends_with(".ini") || name == ".lock") << name;
    }
}

TEST_F(SessionStoreTest, IndexFieldsAndValuesAreReadAsWritten) {
    // Two Session List lines, with an empty name between A's and B's colons.
    WriteBytes(Index(), "; comment\r\nSession List=A::B:\r\nSession List=C:\r\n");
    // "554x" and "  8554x" are read as decimal prefixes with leading blanks skipped, the later
    // Port line wins, and a line without '=' does not stop loading.
    WriteBytes(File("A.ini"), "Host Name=h1\r\nPort=554x\r\nPort=  8554x\r\nno equals\r\n");
    // LF-only endings work too. An empty Port value reads as 0, and User Name keeps everything
    // after the first '='.
    WriteBytes(File("B.ini"), "Host Name=h2\nPort=\nUser Name=u=v\nOption=stream1\n");
    WriteBytes(File("C.ini"), "Host Name=h3\r\n");
    CSessionStore store(m_base.Path());
    store.Load();
    // C is not listed even though C.ini exists: only the first Session List line counts, and the
    // empty name is skipped.
    ASSERT_EQ(Names(store), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(store.At(0)->host, "h1");
    EXPECT_EQ(store.At(0)->port, 8554);  // the later line wins
    EXPECT_EQ(store.At(1)->port, 0);
    EXPECT_EQ(store.At(1)->user, "u=v");
}

// The cases show leading whitespace skipped, an optional sign taken, reading stopped at the first
// non-digit, 0 when no digit comes first, and out-of-range values clamped to the 32-bit limits
// instead of wrapping.
TEST(SessionFile, DecimalValuesReadAsTheCRuntimeDoes) {
    const std::pair<const char*, int> cases[] = {{"554x", 554},
                                                 {"", 0},
                                                 {"  -12", -12},
                                                 {"+7", 7},
                                                 {"x554", 0},
                                                 {"\t99 1", 99},
                                                 {"99999999999", INT32_MAX},
                                                 {"-99999999999", INT32_MIN},
                                                 {"2147483647", INT32_MAX}};
    // For example, "\t99 1" stops at the space and gives 99, and "99999999999" is above 2147483647
    // so it becomes INT32_MAX.
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(DecimalValue(text), value) << text;
    }
}

TEST_F(SessionStoreTest, AnIndexWithoutItsLineLoadsNothingAndIsWrittenRightNextTime) {
    // The key is "Sessions", not "Session List", so the index names no sessions even though A.ini
    // exists.
    WriteBytes(Index(), "Sessions=A:\r\n");
    WriteBytes(File("A.ini"), "Host Name=h\r\n");
    CSessionStore store(m_base.Path());
    store.Load();
    EXPECT_EQ(store.Count(), 0);
    // WriteIndex rewrites the index from the in-memory list, here empty, and replaces the
    // unrecognized line with an empty Session List line.
    EXPECT_EQ(store.WriteIndex(), 1);
    EXPECT_EQ(ReadBytes(Index()), "Session List=\r\n");
}

TEST_F(SessionStoreTest, AddRefusesANameWhoseFileExistsAndLeavesItAlone) {
    // Gate.ini exists but is not listed in the index.
    WriteBytes(File("Gate.ini"), "Host Name=kept\r\n");
    CSessionStore store(m_base.Path());
    store.Load();
    const _SESSION_INFO gate = Session("Gate");
    // Add refuses a name whose file already exists, so an unlisted session file is never
    // overwritten. The list stays empty and no index is created.
    EXPECT_EQ(store.Add(&gate), 0);
    EXPECT_EQ(store.Count(), 0);
    EXPECT_EQ(ReadBytes(File("Gate.ini")), "Host Name=kept\r\n");
    EXPECT_FALSE(fs::exists(Index()));
}

TEST_F(SessionStoreTest, DeleteDropsASessionWhoseFileIsAlreadyGone) {
    CSessionStore store(m_base.Path());
    store.Load();
    const _SESSION_INFO a = Session("A"), b = Session("B");
    ASSERT_EQ(store.Add(&a), 1);
    ASSERT_EQ(store.Add(&b), 1);
    fs::remove(File("A.ini"));
    // Delete still succeeds for A, whose file is already gone. It drops A from memory and rewrites
    // the index without it.
    EXPECT_EQ(store.Delete(&a), 1);
    EXPECT_EQ(Names(store), std::vector<std::string>{"B"});
    EXPECT_EQ(ReadBytes(Index()), "Session List=B:\r\n");
    EXPECT_EQ(store.Delete(&b), 1);
    // Deleting B removes its file, and the emptied index keeps its Session List line.
    EXPECT_FALSE(fs::exists(File("B.ini")));
    EXPECT_EQ(ReadBytes(Index()), "Session List=\r\n");
}

TEST_F(SessionStoreTest, TheEleventhSessionGrowsTheListOnce) {
    CSessionStore store(m_base.Path());
    store.Load();
    // From here on, only the adds: the load's own trace lines are not the list's.
    std::vector<std::string> lines;
    // The hook captures every trace line while it is in scope; it is installed after Load so only
    // the adds' lines are compared.
    platform::ScopedTraceHook hook([&](std::string_view line) { lines.emplace_back(line); });
    for (int i = 0; i < 11; ++i) {
        const _SESSION_INFO s = Session("S" + std::to_string(i));
        ASSERT_EQ(store.Add(&s), 1);
    }
    // Eleven sessions overflow the first ten slots, and one growth of +10 gives 20; no other add
    // emits a line.
    EXPECT_EQ(store.Capacity(), 20);
    EXPECT_EQ(lines, std::vector<std::string>{
                         "Warning : has been overflow but growing up vector. (+10)\n"});
}

// A listed session whose file cannot be used is reported and skipped; those after it still load,
// and a later save keeps its name listed while its file is there, so nothing is lost.
TEST_F(SessionStoreTest, ADamagedSessionFileCostsNoOtherSession) {
    // A well-formed file for B; the truncated case is this text without its last three bytes.
    const std::string good = FormatSessionFile(Session("B"));
    // Each case damages B.ini in one way and states whether a later save keeps B listed and which
    // words the problem report must contain.
    struct Case {
        const char* what;
        std::string bytes;  // empty: no file
        // True whenever B.ini exists in some form, so a save must not forget the name. Only the
        // missing file lets B leave the index.
        bool keptInIndex;
        const char* problem;
    };
    // The empty-file case has zero bytes, just like the missing and fifo cases, so the loop tells
    // these three apart by their names. The fifo is created with mkfifo.
    const Case cases[] = {
        {"missing", "", false, "cannot be read"},
        {"truncated", good.substr(0, good.size() - 3), true, "cut short"},
        {"empty file", std::string("\0", 0), true, "cannot be read"},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\n", 18), true, "not a text file"},
        {"foreign ini", "[General]\r\ncolour=blue\r\n", true, "not a session file"},
        {"over 64 KiB", "Host Name=" + std::string(70000, 'x') + "\r\n", true, "larger"},
        {"fifo", "", true, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh Config per case, so files from an earlier case, such as the fifo, do not carry
        // over.
        fs::remove_all(Config());
        fs::create_directories(Config());
        // B sits between two good sessions, so loading must continue past it.
        WriteBytes(Index(), "Session List=A:B:C:\r\n");
        WriteBytes(File("A.ini"), FormatSessionFile(Session("A")));
        WriteBytes(File("C.ini"), FormatSessionFile(Session("C")));
        if (std::string_view(c.what) == "empty file") {
            WriteBytes(File("B.ini"), "");
        } else if (std::string_view(c.what) == "fifo") {
            // Nobody writes into it: a reader that waited for its end would hang the window.
            ASSERT_EQ(::mkfifo(File("B.ini").c_str(), 0600), 0);
        } else if (!c.bytes.empty()) {
            WriteBytes(File("B.ini"), c.bytes);
        }
        CSessionStore store(m_base.Path());
        store.Load();
        // B is skipped while A and C still load.
        EXPECT_EQ(Names(store), (std::vector<std::string>{"A", "C"}));
        ASSERT_EQ(store.Problems().size(), 1u);
        // The report names the session in double quotes.
        EXPECT_NE(store.Problems()[0].find("\"B\""), std::string::npos) << store.Problems()[0];
        // The wording for the empty file is not checked.
        if (std::string_view(c.what) != "empty file") {
            EXPECT_NE(store.Problems()[0].find(c.problem), std::string::npos)
                << store.Problems()[0];
        }

        // Adding D forces the index to be rewritten from a list that lacks B.
        const _SESSION_INFO d = Session("D");
        ASSERT_EQ(store.Add(&d), 1) << store.LastError();
        // A B that is kept goes after the loaded sessions and the new one, giving A:C:D:B; a
        // missing B is dropped.
        EXPECT_EQ(ReadBytes(Index()),
                  c.keptInIndex ? "Session List=A:C:D:B:\r\n" : "Session List=A:C:D:\r\n");
        // The save must not touch B's damaged file. The fifo is not read back, since reading it
        // would block.
        if (c.keptInIndex && std::string_view(c.what) != "fifo") {
            EXPECT_EQ(ReadBytes(File("B.ini")),
                      std::string_view(c.what) == "empty file" ? std::string() : c.bytes);
        }
    }
}

// Names from the index are file names: one that would leave the folder, split the index or
// overwrite the index itself is skipped, never opened or deleted.
TEST_F(SessionStoreTest, UnsafeNamesAreNeverUsedAsFiles) {
    // A session file one level above Config, which "../outside" would reach if names were joined
    // to paths unchecked.
    WriteBytes(m_base.Path() + "/outside.ini", FormatSessionFile(Session("outside")));
    // Of the six entries, "../outside", "..", "__SessionData__", the 252-character name and the
    // second "ok" are refused, which gives five problems and one loaded session.
    WriteBytes(Index(), "Session List=../outside:..:__SessionData__:" + std::string(252, 'n') +
                            ":ok:ok:\r\n");
    WriteBytes(File("ok.ini"), FormatSessionFile(Session("ok")));
    CSessionStore store(m_base.Path());
    store.Load();
    EXPECT_EQ(Names(store), std::vector<std::string>{"ok"});
    EXPECT_EQ(store.Problems().size(), 5u);

    // Refused names include path separators of both kinds, the index's own ':' separator, a
    // newline that would split the index line, and the empty name. The last entry has an ordinary
    // name, but its host would inject a Port line into the file.
    const _SESSION_INFO refused[] = {Session("../outside"),
                                     Session("a/b"),
                                     Session("a\\b"),
                                     Session("a:b"),
                                     Session(".."),
                                     Session("__SessionData__"),
                                     Session(std::string(252, 'n')),
                                     Session("a\nb"),
                                     Session(""),
                                     {"value", "h\r\nPort=1", "u", "p", "stream1", 0, 554}};
    for (const _SESSION_INFO& s : refused) {
        EXPECT_EQ(store.Add(&s), 0) << s.name;
        EXPECT_EQ(store.Update(&s), 0) << s.name;
        // Delete is not tried for "value": its name is acceptable, and only its host is refused
        // when saving.
        if (s.name != "value") {
            EXPECT_EQ(store.Delete(&s), 0) << s.name;
        }
    }
    // The file outside Config still exists after every refused call.
    EXPECT_TRUE(fs::exists(m_base.Path() + "/outside.ini"));
    EXPECT_FALSE(fs::exists(File("value.ini")));
    // A 251-character name is accepted while 252 was refused, so the length limit lies between the
    // two.
    const _SESSION_INFO longest = Session(std::string(251, 'n'));
    EXPECT_EQ(store.Add(&longest), 1) << store.LastError();
}

// An index that is not a session list is never overwritten: the next save sets it aside.
TEST_F(SessionStoreTest, AForeignOrOversizedIndexIsSetAsideNotOverwritten) {
    // One index has NUL and control bytes after its names. The other has 1 << 20 filler bytes plus
    // its prefix, more than 1 MiB.
    const std::pair<const char*, std::string> cases[] = {
        {"binary", std::string("Session List=A:\0\0\x01\x02", 19)},
        {"over 1 MiB", "Session List=A:" + std::string(1 << 20, 'x') + ":\r\n"},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        fs::remove_all(Config());
        fs::create_directories(Config());
        WriteBytes(Index(), bytes);
        WriteBytes(File("A.ini"), FormatSessionFile(Session("A")));
        CSessionStore store(m_base.Path());
        store.Load();
        // Neither index is used, so even A, whose file is good, is not loaded.
        EXPECT_EQ(store.Count(), 0);
        ASSERT_EQ(store.Problems().size(), 1u);
        EXPECT_NE(store.Problems()[0].find("set aside"), std::string::npos);
        const _SESSION_INFO b = Session("B");
        ASSERT_EQ(store.Add(&b), 1) << store.LastError();
        // The first save moves the old index to Index() + ".bad" and writes a fresh index holding
        // only B.
        EXPECT_EQ(ReadBytes(Index()), "Session List=B:\r\n");
        EXPECT_EQ(ReadBytes(Index() + ".bad"), bytes);
        ASSERT_EQ(store.Delete(&b), 1);
        // A later save leaves the set-aside copy untouched, so the damaged index survives further
        // saves.
        EXPECT_EQ(ReadBytes(Index() + ".bad"), bytes);
    }
}

// The index lists 100000 names without files, then kMaxSessions + 5 names that have files. It
// stays under kMaxIndexBytes so that it is read rather than set aside.
TEST_F(SessionStoreTest, HugeCountsAreBoundedAndTheUnreadRestStaysListed) {
    std::string index = "Session List=";
    for (int i = 0; i < 100000; ++i) {
        index += "m" + std::to_string(i) + ":";
    }
    for (int i = 0; i < CSessionStore::kMaxSessions + 5; ++i) {
        const std::string name = "s" + std::to_string(i);
        index += name + ":";
        WriteBytes(File(name + ".ini"), FormatSessionFile(Session(name)));
    }
    index += "\r\n";
    ASSERT_LT(index.size(), kMaxIndexBytes);
    WriteBytes(Index(), index);
    CSessionStore store(m_base.Path());
    store.Load();
    // Loading stops at kMaxSessions sessions.
    EXPECT_EQ(store.Count(), CSessionStore::kMaxSessions);
    // At most 20 problem lines are kept, plus one summary line.
    EXPECT_LE(store.Problems().size(), 21u);
    // 100000 missing m files plus 5 names past the limit make 100005 problems; 20 are listed, so
    // the summary counts 100005 - 20 = 99985 more.
    EXPECT_EQ(store.Problems().back(), "... and " + std::to_string(100000 + 5 - 20) + " more.");

    const _SESSION_INFO extra = Session("extra");
    // Add still succeeds with the list already at kMaxSessions.
    ASSERT_EQ(store.Add(&extra), 1);
    CSessionStore again(m_base.Path());
    again.Load();
    EXPECT_EQ(again.Count(), CSessionStore::kMaxSessions);
    const std::string saved = ReadBytes(Index());
    // Names without files, such as the m names, are not written back.
    EXPECT_EQ(saved.find(":m99999:"), std::string::npos);
    // An unread name that has a file stays listed, along with the new session and the first loaded
    // one.
    for (const char* name : {":s1004:", ":extra:", "=s0:"}) {
        EXPECT_NE(saved.find(name), std::string::npos) << name;
    }
}

// Two windows (or programs) saving at once each keep what the other saved.
TEST_F(SessionStoreTest, ConcurrentSavesKeepEverySession) {
    // Six writers each add eight sessions and then delete their first, racing one another and the
    // updater.
    constexpr int kWriters = 6;
    constexpr int kEach = 8;
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int w = 0; w < kWriters; ++w) {
        // Each thread loads its own store once, at its start, so its list goes stale as the others
        // save; the final index must still hold every session.
        writers.emplace_back([&, w] {
            CSessionStore store(m_base.Path());
            store.Load();
            for (int i = 0; i < kEach; ++i) {
                const _SESSION_INFO s = Session("w" + std::to_string(w) + "-" + std::to_string(i));
                // failures is atomic because every thread increments it.
                if (store.Add(&s) != 1) {
                    ++failures;
                }
            }
            const _SESSION_INFO gone = Session("w" + std::to_string(w) + "-0");
            if (store.Delete(&gone) != 1) {
                ++failures;
            }
        });
    }
    // Meanwhile one session is rewritten over and over; readers only ever see whole files.
    {
        CSessionStore store(m_base.Path());
        const _SESSION_INFO shared = Session("shared", "198.51.100.1");
        // shared exists before the updater starts, so every Update targets an existing session.
        ASSERT_EQ(store.Add(&shared), 1);
    }
    std::atomic<bool> stop{false};
    std::thread updater([&] {
        // This store is never loaded and updates shared by name alone.
        CSessionStore store(m_base.Path());
        for (int i = 0; !stop; ++i) {
            // The host cycles through 250 suffixes while the port stays 554.
            const _SESSION_INFO s = Session("shared", "198.51.100." + std::to_string(i % 250));
            if (store.Update(&s) != 1) {
                ++failures;
            }
        }
    });
    // The main thread reads shared while it is being rewritten. A host with the fixed prefix and
    // port 554 on every read shows that no reader saw a half-written file.
    for (int i = 0; i < 300; ++i) {
        CSessionStore reader(m_base.Path());
        // The host starts empty, so a successful read must fill it from the file.
        _SESSION_INFO s = Session("shared", "");
        ASSERT_EQ(reader.ReadSession(&s), 1) << reader.LastError();
        EXPECT_TRUE(s.host.starts_with("198.51.100.")) << s.host;
        EXPECT_EQ(s.port, 554);
    }
    for (std::thread& t : writers) {
        t.join();
    }
    // The updater runs until every writer has finished, so its saves overlap all of theirs.
    stop = true;
    updater.join();
    EXPECT_EQ(failures.load(), 0);

    CSessionStore store(m_base.Path());
    store.Load();
    EXPECT_TRUE(store.Problems().empty()) << store.Problems().front();
    // Each writer leaves kEach - 1 sessions: 6 × 7 = 42, plus shared, gives 43.
    EXPECT_EQ(store.Count(), kWriters * (kEach - 1) + 1);
    EXPECT_NE(store.FindByName("shared"), nullptr);
    // A writer's deletion stayed in effect despite the other writers' saves.
    EXPECT_EQ(store.FindByName("w0-0"), nullptr);
}

// A file another version of the program wrote keeps the lines this one does not read, in their
// places, through an edit: only the changed value's line is rewritten.
TEST_F(SessionStoreTest, AnEditKeepsEveryLineItDoesNotChange) {
    // Each case gives the file bytes before, an edit to the loaded session, and the bytes expected
    // after Update.
    struct Case {
        const char* what;
        std::string before;
        void (*edit)(_SESSION_INFO&);
        std::string after;
    };
    // Keys the store does not read, a comment line, an LF-only line and a section header, all of
    // which must survive the edit unchanged.
    const std::string newer =
        "Session Name=cam1\r\nHost Name=198.51.100.7\r\nRecord Folder=/srv/rec\r\n"
        "User Name=admin\r\nUser Password=s3cret\r\n; kept as typed\r\nOption=stream2\r\n"
        "Protocol=0\r\nPort=554\r\nPTZ Speed=5\n[Layout]\r\nTile=2x2\r\n";
    const Case cases[] = {
        {"port", newer, [](_SESSION_INFO& s) { s.port = 8554; },
         "Session Name=cam1\r\nHost Name=198.51.100.7\r\nRecord Folder=/srv/rec\r\n"
         "User Name=admin\r\nUser Password=s3cret\r\n; kept as typed\r\nOption=stream2\r\n"
         "Protocol=0\r\nPort=8554\r\nPTZ Speed=5\n[Layout]\r\nTile=2x2\r\n"},
        {"password and host", newer,
         [](_SESSION_INFO& s) {
             // Two values edited at once, so two lines change, each in its own place.
             s.password = "n3w";
             s.host = "cam1.example";
         },
         "Session Name=cam1\r\nHost Name=cam1.example\r\nRecord Folder=/srv/rec\r\n"
         "User Name=admin\r\nUser Password=n3w\r\n; kept as typed\r\nOption=stream2\r\n"
         "Protocol=0\r\nPort=554\r\nPTZ Speed=5\n[Layout]\r\nTile=2x2\r\n"},
        // LF-only lines, a value that reads the same written otherwise, and a superseded line:
        // only the line a reader takes changes; a missing key gets its line at the end.
        {"hand-edited", "Host Name=old\nPort=0554\nExtra=1\nHost Name=198.51.100.7\n",
         [](_SESSION_INFO& s) { s.host = "198.51.100.8"; },
         "Host Name=old\nPort=0554\nExtra=1\nHost Name=198.51.100.8\nSession Name=cam1\r\n"
         "User Name=\r\nUser Password=\r\nOption=\r\nProtocol=0\r\n"},
    };
    // In the hand-edited case the appended lines use CR LF even though the file is LF-only, and
    // Port=0554 is left alone because it already reads as 554.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Config());
        fs::create_directories(Config());
        WriteBytes(Index(), "Session List=cam1:\r\n");
        WriteBytes(File("cam1.ini"), c.before);
        CSessionStore store(m_base.Path());
        store.Load();
        ASSERT_EQ(Names(store), std::vector<std::string>{"cam1"});
        // Copies the loaded session so the edit starts from what the store showed, as a window
        // would.
        _SESSION_INFO edited = *store.At(0);
        c.edit(edited);
        ASSERT_EQ(store.Update(&edited), 1) << store.LastError();
        EXPECT_EQ(ReadBytes(File("cam1.ini")), c.after);
        CSessionStore again(m_base.Path());
        again.Load();
        ASSERT_EQ(again.Count(), 1);
        // Reloading gives the edited values, so the kept lines do not change what is read.
        EXPECT_EQ(*again.At(0), edited);
    }
}

// Windows editors start the files they save with a UTF-8 byte-order mark. It belongs to no key:
// the first line is read as written, and an edit keeps the mark and every byte it does not change.
TEST_F(SessionStoreTest, AFileSavedWithAByteOrderMarkIsReadAndEditedInPlace) {
    const std::string mark = "\xEF\xBB\xBF";
    // The rest includes a line over 300 bytes and a byte above 0x7F, both of which must pass
    // through the edit unchanged.
    const std::string rest =
        "Session Name=cam1\r\nUser Name=admin\r\n; kept as typed\r\n"
        "User Password=s3cret\r\nOption=stream2\r\nProtocol=0\r\nPort=554\r\n"
        "Note=" +
        std::string(300, 'x') + " caf\xE9\r\n";
    WriteBytes(Index(), "Session List=cam1:\r\n");
    WriteBytes(File("cam1.ini"), mark + "Host Name=198.51.100.14\r\n" + rest);
    CSessionStore store(m_base.Path());
    store.Load();
    // The mark neither hides the Host Name key on the first line nor causes a problem report.
    EXPECT_TRUE(store.Problems().empty()) << store.Problems().front();
    ASSERT_EQ(Names(store), std::vector<std::string>{"cam1"});
    EXPECT_EQ(*store.At(0),
              (_SESSION_INFO{"cam1", "198.51.100.14", "admin", "s3cret", "stream2", 0, 554}));

    _SESSION_INFO edited = *store.At(0);
    edited.host = "198.51.100.15";
    ASSERT_EQ(store.Update(&edited), 1) << store.LastError();
    // Only the host value changed; the mark and every other byte were written back as they were.
    EXPECT_EQ(ReadBytes(File("cam1.ini")), mark + "Host Name=198.51.100.15\r\n" + rest);
    CSessionStore again(m_base.Path());
    again.Load();
    ASSERT_EQ(again.Count(), 1);
    EXPECT_EQ(*again.At(0), edited);
}

// Two windows on one data folder, each with the list as it loaded it: an edit in one never undoes
// the other's, and a deleted session stays deleted.
class TwoWindowsTest : public SessionStoreTest {
protected:
    // A throwaway store saves cam1 first, then both windows load, so each holds the same starting
    // copy.
    TwoWindowsTest() {
        CSessionStore store(m_base.Path());
        const _SESSION_INFO cam1 = Session("cam1");
        EXPECT_EQ(store.Add(&cam1), 1) << store.LastError();
        m_a.Load();
        m_b.Load();
    }
    // Reads one session by name straight from its file through a fresh store, without loading the
    // index.
    _SESSION_INFO OnDisk(const std::string& name) {
        CSessionStore reader(m_base.Path());
        _SESSION_INFO session;
        session.name = name;
        EXPECT_EQ(reader.ReadSession(&session), 1) << reader.LastError();
        return session;
    }
    // An edit as the session list makes one: from the window's own copy.
    static _SESSION_INFO Edited(const CSessionStore& window, void (*edit)(_SESSION_INFO&)) {
        _SESSION_INFO session = *window.FindByName("cam1");
        edit(session);
        return session;
    }

    // m_base is a base-class member, so it exists before these two stores are built on the same
    // folder.
    CSessionStore m_a{m_base.Path()};
    CSessionStore m_b{m_base.Path()};
};

TEST_F(TwoWindowsTest, EditsOfDifferentValuesBothStay) {
    const _SESSION_INFO a = Edited(m_a, [](_SESSION_INFO& s) { s.password = "fromA"; });
    ASSERT_EQ(m_a.Update(&a), 1) << m_a.LastError();
    const _SESSION_INFO b = Edited(m_b, [](_SESSION_INFO& s) { s.port = 8554; });
    // B's copy still has the old password, yet only the port B changed is written, so A's password
    // survives.
    ASSERT_EQ(m_b.Update(&b), 1) << m_b.LastError();

    _SESSION_INFO both = Session("cam1", "198.51.100.7", 8554);
    both.password = "fromA";
    EXPECT_EQ(OnDisk("cam1"), both);
    // B's in-memory copy is refreshed to the merged values as well.
    EXPECT_EQ(*m_b.FindByName("cam1"), both);  // what B shows now
}

// Both changed the port: the user picks the side; what only one side changed is kept either way.
TEST_F(TwoWindowsTest, OneValueChangedOnBothSidesIsTheUsersChoice) {
    // Each choice is paired with the port expected on disk: B keeps its 8554, or takes A's 9000.
    const std::pair<ConflictChoice, int> cases[] = {{ConflictChoice::kKeepMine, 8554},
                                                    {ConflictChoice::kTakeTheirs, 9000}};
    for (const auto& [choice, port] : cases) {
        SCOPED_TRACE(port);
        // A store that shows nothing writes every value it is given.
        const _SESSION_INFO reset = Session("cam1");
        // A temporary store writes cam1 back to the plain session, so every case starts from the
        // same file.
        ASSERT_EQ(CSessionStore(m_base.Path()).Update(&reset), 1);
        CSessionStore a(m_base.Path()), b(m_base.Path());
        a.Load();
        b.Load();
        // A changes port and password, and B then changes port and host, so the port is the only
        // value both changed.
        const _SESSION_INFO fromA = Edited(a, [](_SESSION_INFO& s) {
            s.port = 9000;
            s.password = "fromA";
        });
        ASSERT_EQ(a.Update(&fromA), 1);
        const _SESSION_INFO fromB = Edited(b, [](_SESSION_INFO& s) {
            s.port = 8554;
            s.host = "198.51.100.8";
        });

        // Without anyone to ask, nothing is saved.
        EXPECT_EQ(b.Update(&fromB), 0);
        // The refusal's message names the other window.
        EXPECT_NE(b.LastError().find("another window"), std::string::npos) << b.LastError();
        // The refused update left A's save on disk.
        EXPECT_EQ(OnDisk("cam1"), fromA);

        std::vector<SessionConflict> asked;
        // With a callback, the conflict is settled by the choice it returns.
        ASSERT_EQ(b.Update(&fromB,
                           [&, choice = choice](const SessionConflict& conflict) {
                               asked.push_back(conflict);
                               return choice;
                           }),
                  1)
            << b.LastError();
        // The callback is asked once and lists only the port; host and password each changed on
        // one side only, so there is nothing to ask about them.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].fields, std::vector<SessionField>{SessionField::kPort});
        EXPECT_EQ(asked[0].mine.port, 8554);
        EXPECT_EQ(asked[0].theirs.port, 9000);
        // Expected: A's password, B's host, and the chosen port.
        _SESSION_INFO expected = fromA;
        expected.host = "198.51.100.8";
        expected.port = port;
        EXPECT_EQ(OnDisk("cam1"), expected);
        EXPECT_EQ(*b.FindByName("cam1"), expected);
    }
}

TEST_F(TwoWindowsTest, ASessionDeletedInOneWindowStaysDeleted) {
    const _SESSION_INFO cam1 = Session("cam1");
    ASSERT_EQ(m_a.Delete(&cam1), 1);

    // B adds another: cam1 is neither listed again nor still offered by B.
    const _SESSION_INFO cam2 = Session("cam2");
    ASSERT_EQ(m_b.Add(&cam2), 1) << m_b.LastError();
    // B's list still held cam1, yet the index its Add wrote lists only cam2.
    EXPECT_EQ(ReadBytes(Index()), "Session List=cam2:\r\n");
    // B's own list has dropped cam1 as well.
    EXPECT_EQ(Names(m_b), std::vector<std::string>{"cam2"});
}

TEST_F(TwoWindowsTest, AnEditNeverBringsBackADeletedSession) {
    const _SESSION_INFO cam1 = Session("cam1");
    ASSERT_EQ(m_a.Delete(&cam1), 1);

    const _SESSION_INFO b = Edited(m_b, [](_SESSION_INFO& s) { s.port = 8554; });
    // Update refuses to recreate the file A deleted.
    EXPECT_EQ(m_b.Update(&b), 0);
    EXPECT_NE(m_b.LastError().find("deleted"), std::string::npos) << m_b.LastError();
    EXPECT_FALSE(fs::exists(File("cam1.ini")));
    // After the refusal B no longer offers cam1.
    EXPECT_EQ(m_b.FindByName("cam1"), nullptr);
    const _SESSION_INFO cam2 = Session("cam2");
    ASSERT_EQ(m_b.Add(&cam2), 1) << m_b.LastError();
    // A later add does not list cam1 again.
    EXPECT_EQ(ReadBytes(Index()), "Session List=cam2:\r\n");
}

// The first Session List line is read wherever it sits. Empty names are skipped, a missing
// trailing ':' or line ending is tolerated, and a leading byte-order mark is ignored. A space
// before '=' makes a different key, so nothing is listed, and empty text is no problem.
TEST(SessionFile, IndexTextsTable) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"Session List=A::B:\r\n", {"A", "B"}},
        {"Session List=A:B", {"A", "B"}},
        {"x=1\r\nSession List=Gate:Hall:\r\n", {"Gate", "Hall"}},
        {"\xEF\xBB\xBFSession List=Gate:\r\n", {"Gate"}},  // as Windows editors save it
        {"Session List =A:\r\n", {}},
        {"", {}},
        {"Session List=\r\n", {}},
    };
    for (const auto& [text, names] : cases) {
        const IndexText index = ParseSessionIndex(text);
        EXPECT_FALSE(index.problem) << text;
        EXPECT_EQ(index.names, names) << text;
    }
    // Formatting skips the empty name and ends each remaining name with ':'.
    EXPECT_EQ(FormatSessionIndex({"Gate", "", "Hall"}), "Session List=Gate:Hall:\r\n");
}

}  // namespace
}  // namespace viewer

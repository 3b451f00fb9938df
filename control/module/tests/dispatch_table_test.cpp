// Every method of the dispatch interface by id and by name: what reaches the video window after
// the arguments' conversion, what comes back to the page, what a control without a window
// answers, and the arguments refused before the window sees them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "control/module/kestrin_web_ids.h"
#include "control/module/kestrin_web_type_info.h"
#include "control/module/tests/fake_video_window.h"

namespace {

namespace com = platform::com;
namespace m = control::module;
using com::Variant;
using com::VarType;

// One logged call on the window: its method name and the arguments as they arrived after
// conversion.
struct WindowCall {
    std::string name;
    std::vector<Variant> args;
};

// Points at the running test's `m_calls` only between `SetUp` and `TearDown`; `Log` dereferences
// it, so window calls must happen inside a test.
std::vector<WindowCall>* g_calls = nullptr;

// Arguments are moved in, so each entry keeps its own copy for later comparison with a table row.
void Log(std::string name, std::vector<Variant> args = {}) {
    g_calls->push_back({std::move(name), std::move(args)});
}

// Short builders for text, long and truth variants, to keep the table rows on one line.
Variant S(const std::u16string& s) {
    return Variant::Bstr(s);
}
Variant L(int32_t v) {
    return Variant::I4(v);
}
Variant B(bool v) {
    return Variant::Bool(v);
}

// A window that logs each call with its converted arguments and answers values of its own.
class RecordingWindow final : public m::VideoWindow {
public:
    // The window's widget is created as a child of the container the control was activated in.
    explicit RecordingWindow(QWidget* parent) : m_widget(parent) {}
    QWidget* Widget() override { return &m_widget; }
    bool EditorOpen() override { return false; }
    void Stop() override { Log("Stop"); }
    bool Play(const std::u16string& ipad, int32_t port, int32_t webPort, const std::u16string& user,
              const std::u16string& pass, const std::u16string& conInfo) override {
        Log("Play", {S(ipad), L(port), L(webPort), S(user), S(pass), S(conInfo)});
        // The host "refused" makes `Play` report failure; every other host succeeds.
        return ipad != u"refused";
    }
    // Logs, then lets the base class handle the flag as well, since `GetFullEnable` is answered
    // without a window call.
    void SetFullEnable(bool on) override {
        Log("SetFullEnable", {B(on)});
        VideoWindow::SetFullEnable(on);
    }
    // The comma operator logs first and then answers. Only item 3 answers true, matching the
    // `GetOSD` row that passes 3 and expects true.
    bool GetOSD(int32_t item) override { return Log("GetOSD", {L(item)}), item == 3; }
    void SetOSD(int32_t item, bool on) override { Log("SetOSD", {L(item), B(on)}); }
    std::u16string GetRecPath() override { return Log("GetRecPath"), u"/rec"; }
    std::u16string GetRecFolder() override { return Log("GetRecFolder"), u"/chosen"; }
    void SetRecPlan(int32_t plan) override { Log("SetRecPlan", {L(plan)}); }
    int32_t GetRecPlan() override { return Log("GetRecPlan"), 2; }
    void SetSnapShot(bool jpeg) override { Log("SetSnapShot", {B(jpeg)}); }
    // Answers 2 and, for the microphone, 3, unlike the windowless defaults 4 and 1, so the table
    // can tell which one answered.
    int32_t SetUseAud(bool on) override { return Log("SetUseAud", {B(on)}), 2; }
    int32_t SetUseMic(bool on) override { return Log("SetUseMic", {B(on)}), 3; }
    // Every getter answers a distinct value (41, 42, 77, 5, 8 and so on) that no windowless
    // default shares.
    int32_t GetMixer_SPK() override { return Log("GetMixer_SPK"), 41; }
    void SetMixer_SPK(int32_t v) override { Log("SetMixer_SPK", {L(v)}); }
    void SetMute_SPK(bool on) override { Log("SetMute_SPK", {B(on)}); }
    int32_t GetMixer_MIC() override { return Log("GetMixer_MIC"), 42; }
    void SetMixer_MIC(int32_t v) override { Log("SetMixer_MIC", {L(v)}); }
    void SetMute_MIC(bool on) override { Log("SetMute_MIC", {B(on)}); }
    int32_t GetTransAlpha() override { return Log("GetTransAlpha"), 77; }
    void SetTransAlpha(int32_t v) override { Log("SetTransAlpha", {L(v)}); }
    void SetMD(int32_t x, int32_t y) override { Log("SetMD", {L(x), L(y)}); }
    void SetMD_Off() override { Log("SetMD_Off"); }
    void SetMD_Apply() override { Log("SetMD_Apply"); }
    void SetMD_All(int32_t v) override { Log("SetMD_All", {L(v)}); }
    void SetMD_Col(const std::u16string& col) override { Log("SetMD_Col", {S(col)}); }
    void SetMD_Dat(int32_t idx, const std::u16string& dat) override {
        Log("SetMD_Dat", {L(idx), S(dat)});
    }
    bool GetMD_On() override { return Log("GetMD_On"), true; }
    std::u16string GetMD_XY() override { return Log("GetMD_XY"), u"4,3"; }
    std::u16string GetMD_Dat(int32_t idx) override {
        // Appends the index to the answer, so the row passing 5 expects "row5", which proves the
        // index reached the window.
        return Log("GetMD_Dat", {L(idx)}), u"row" + Number(idx);
    }
    void SetPM(int32_t x, int32_t y, int32_t c, int32_t d) override {
        Log("SetPM", {L(x), L(y), L(c), L(d)});
    }
    void SetPM_Off() override { Log("SetPM_Off"); }
    void SetPM_Apply() override { Log("SetPM_Apply"); }
    void SetPM_Col(int32_t idx, const std::u16string& col) override {
        Log("SetPM_Col", {L(idx), S(col)});
    }
    void SetPM_Dat(int32_t idx, const std::u16string& dat) override {
        Log("SetPM_Dat", {L(idx), S(dat)});
    }
    bool GetPM_On() override { return Log("GetPM_On"), true; }
    std::u16string GetPM_XY() override { return Log("GetPM_XY"), u"640,480"; }
    int32_t GetPM_MaxCol() override { return Log("GetPM_MaxCol"), 5; }
    int32_t GetPM_MaxDat() override { return Log("GetPM_MaxDat"), 8; }
    std::u16string GetPM_Col(int32_t idx) override {
        return Log("GetPM_Col", {L(idx)}), u"col" + Number(idx);
    }
    std::u16string GetPM_Dat(int32_t idx) override {
        return Log("GetPM_Dat", {L(idx)}), u"zone" + Number(idx);
    }
    std::u16string GetCgiExec(const std::u16string& ipad, int32_t webPort,
                              const std::u16string& user, const std::u16string& pass,
                              const std::u16string& cmd) override {
        Log("GetCgiExec", {S(ipad), L(webPort), S(user), S(pass), S(cmd)});
        // Echoes the command after "body of ", so the expected result shows the command arrived
        // unchanged.
        return u"body of " + cmd;
    }

private:
    // Widens the ASCII digits of a number one by one, so -7 gives u"-7".
    static std::u16string Number(int32_t v) {
        const std::string s = std::to_string(v);
        return std::u16string(s.begin(), s.end());
    }
    QWidget m_widget;
};

// Passed as `ControlOptions::makeWindow`; the owner is ignored.
std::unique_ptr<m::VideoWindow> MakeRecordingWindow(QWidget* parent, m::VideoWindowOwner&) {
    return std::make_unique<RecordingWindow>(parent);
}
// A factory that answers null, so the control is activated but has no window.
std::unique_ptr<m::VideoWindow> MakeNoWindow(QWidget*, m::VideoWindowOwner&) {
    return nullptr;
}

// A dispatch method with sample arguments and its expected answers. `withWindow`'s kind is also
// the result kind the type information must declare.
struct MethodCase {
    const char* name;
    int32_t id;
    std::vector<Variant> args;  // of each parameter's own kind
    Variant withWindow;         // empty: no result
    Variant withoutWindow;
    // False for the three full-screen rows, whose window calls do not match the method name and
    // arguments one to one.
    bool forwarded = true;  // the window is called with exactly args
};

// An empty variant means "no result"; its `Type()` is compared with the declared result kind of
// methods that answer nothing.
const Variant kNone;

// Ids 1 to 44 in order; `AboutBox` is left out because it opens a modal dialog. The table is built
// once, on first use.
const std::vector<MethodCase>& Methods() {
    static const std::vector<MethodCase> cases = {
        {"Play", 1, {S(u"cam"), L(554), L(80), S(u"u"), S(u"p"), S(u"s")}, L(0), L(1)},
        {"Stop", 2, {}, kNone, kNone},
        {"GetFull", 3, {}, B(false), B(false), false},
        {"SetFull", 4, {B(false)}, kNone, kNone, false},
        {"GetFullEnable", 5, {}, B(true), B(false), false},
        {"SetFullEnable", 6, {B(false)}, kNone, kNone},
        {"GetOSD", 7, {L(3)}, B(true), B(false)},
        {"SetOSD", 8, {L(4), B(true)}, kNone, kNone},
        {"GetRecPath", 9, {}, S(u"/rec"), S(u"")},
        {"GetRecFolder", 10, {}, S(u"/chosen"), S(u"")},
        {"SetRecPlan", 11, {L(2)}, kNone, kNone},
        {"GetRecPlan", 12, {}, L(2), L(0)},
        {"SetSnapShot", 13, {B(true)}, kNone, kNone},
        {"SetUseAud", 14, {B(true)}, L(2), L(4)},
        {"SetUseMic", 15, {B(true)}, L(3), L(1)},
        {"GetMixer_SPK", 16, {}, L(41), L(0)},
        {"SetMixer_SPK", 17, {L(60)}, kNone, kNone},
        {"SetMute_SPK", 18, {B(true)}, kNone, kNone},
        {"GetMixer_MIC", 19, {}, L(42), L(0)},
        {"SetMixer_MIC", 20, {L(70)}, kNone, kNone},
        {"SetMute_MIC", 21, {B(true)}, kNone, kNone},
        {"GetTransAlpha", 22, {}, L(77), L(0)},
        {"SetTransAlpha", 23, {L(300)}, kNone, kNone},
        {"SetMD", 24, {L(8), L(6)}, kNone, kNone},
        {"SetMD_Off", 25, {}, kNone, kNone},
        {"SetMD_Apply", 26, {}, kNone, kNone},
        {"SetMD_All", 27, {L(1)}, kNone, kNone},
        {"SetMD_Col", 28, {S(u"255,0,0")}, kNone, kNone},
        {"SetMD_Dat", 29, {L(2), S(u"0101")}, kNone, kNone},
        {"GetMD_On", 30, {}, B(true), B(false)},
        {"GetMD_XY", 31, {}, S(u"4,3"), S(u"")},
        {"GetMD_Dat", 32, {L(5)}, S(u"row5"), S(u"")},
        {"SetPM", 33, {L(640), L(480), L(5), L(8)}, kNone, kNone},
        {"SetPM_Off", 34, {}, kNone, kNone},
        {"SetPM_Apply", 35, {}, kNone, kNone},
        {"SetPM_Col", 36, {L(1), S(u"0,255,0,green")}, kNone, kNone},
        {"SetPM_Dat", 37, {L(3), S(u"1,10,10,100,100,1")}, kNone, kNone},
        {"GetPM_On", 38, {}, B(true), B(false)},
        {"GetPM_XY", 39, {}, S(u"640,480"), S(u"")},
        {"GetPM_MaxCol", 40, {}, L(5), L(0)},
        {"GetPM_MaxDat", 41, {}, L(8), L(0)},
        {"GetPM_Col", 42, {L(2)}, S(u"col2"), S(u"")},
        {"GetPM_Dat", 43, {L(7)}, S(u"zone7"), S(u"")},
        {"GetCgiExec",
         44,
         {S(u"127.0.0.1"), L(8080), S(u"admin"), S(u"secret"), S(u"/cgi-bin/param.cgi?x=1")},
         S(u"body of /cgi-bin/param.cgi?x=1"),
         S(u"")},
    };
    return cases;
}

// Each test gets a fresh call log and a browser tree whose container the controls are activated
// in.
class DispatchTableTest : public ::testing::Test {
protected:
    void SetUp() override { g_calls = &m_calls; }
    void TearDown() override { g_calls = nullptr; }

    // Clears the log after activation, so calls made while activating do not count against the
    // one-call checks.
    platform::com::ComPtr<m::CKestrin_WebCtrl> Control(bool withWindow) {
        m::ControlOptions options;
        options.makeWindow = withWindow ? &MakeRecordingWindow : &MakeNoWindow;
        options.visibilityPeriodMs = 60000;
        auto control = m::CKestrin_WebCtrl::Create(options);
        control->DoVerb(com::Verb::kInPlaceActivate, m_tree.container, {0, 0, 320, 240});
        m_calls.clear();
        return control;
    }

    // `argError` starts at `UINT32_MAX` so a test can see whether the control wrote the index of a
    // refused argument.
    struct Outcome {
        com::HResult hr = com::kSOk;
        Variant result;
        uint32_t argError = UINT32_MAX;
    };
    // The default flags combine method and property get, as script engines pass them for a call.
    // The result is preset to -999, so a failed call that leaves it alone is visible.
    static Outcome Invoke(m::CKestrin_WebCtrl* control, int32_t id, std::vector<Variant> args,
                          uint16_t flags = com::kDispatchMethod | com::kDispatchPropertyGet) {
        Outcome o;
        o.result = Variant::I4(-999);  // untouched by a failed call
        o.hr = control->Invoke(id, flags, args, &o.result, nullptr, &o.argError);
        return o;
    }

    std::vector<WindowCall> m_calls;
    m::testing::BrowserTree m_tree;
};

// The interface must hold exactly the table's methods plus `AboutBox`, each with the help text
// "method " plus its name and the parameter kinds of its sample arguments.
TEST_F(DispatchTableTest, TheTypeInformationNamesEveryMethodWithItsIdAndKinds) {
    const auto& info = m::KestrinWebDispatchInfo();
    ASSERT_EQ(info.funcs.size(), Methods().size() + 1);  // and AboutBox
    for (const auto& c : Methods()) {
        const com::FuncDesc* f = info.FindById(c.id);
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_EQ(f->name, c.name);
        EXPECT_EQ(f->help, std::string("method ") + c.name);
        ASSERT_EQ(f->params.size(), c.args.size()) << c.name;
        for (size_t i = 0; i < c.args.size(); ++i) {
            EXPECT_EQ(f->params[i].type, c.args[i].Type()) << c.name << " " << i;
        }
        EXPECT_EQ(f->result, c.withWindow.Type()) << c.name;
    }
    const com::FuncDesc* about = info.FindById(m::kDispIdAboutBox);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->name, "AboutBox");
    EXPECT_TRUE(about->params.empty());
    EXPECT_EQ(about->result, VarType::kEmpty);
}

// Each method runs twice on a fresh control: by id, and by its id looked up from the lowercased
// name, so name lookup must ignore case.
TEST_F(DispatchTableTest, EachMethodByIdAndByNameReachesTheWindowAndAnswersItsResult) {
    for (const auto& c : Methods()) {
        for (bool byName : {false, true}) {
            auto control = Control(true);
            int32_t id = c.id;
            if (byName) {
                std::string lower = c.name;
                for (char& ch : lower) {
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                }
                ASSERT_EQ(control->GetIDsOfNames(std::u16string(lower.begin(), lower.end()), &id),
                          com::kSOk)
                    << c.name;
                ASSERT_EQ(id, c.id) << c.name;
            }
            const Outcome o = Invoke(control.Get(), id, c.args);
            ASSERT_EQ(o.hr, com::kSOk) << c.name;
            EXPECT_EQ(o.result, c.withWindow) << c.name;
            if (c.forwarded) {
                ASSERT_EQ(m_calls.size(), 1u) << c.name;
                EXPECT_EQ(m_calls[0].name, c.name);
                EXPECT_EQ(m_calls[0].args, c.args) << c.name;
            }
            control->Close();
        }
    }
}

// The failure shows in the result (1), not in the `HResult`, which stays `kSOk`.
TEST_F(DispatchTableTest, PlayAnswersOneWhenTheWindowCouldNotStart) {
    auto control = Control(true);
    const Outcome o =
        Invoke(control.Get(), m::kPlay, {S(u"refused"), L(554), L(80), S(u""), S(u""), S(u"")});
    EXPECT_EQ(o.hr, com::kSOk);
    EXPECT_EQ(o.result, L(1));
    control->Close();
}

// One windowless control answers every method with its default, and the log stays empty
// throughout.
TEST_F(DispatchTableTest, WithoutAWindowEachMethodAnswersItsDefaultAndCallsNothing) {
    auto control = Control(false);
    ASSERT_FALSE(control->HasVideoWindow());
    for (const auto& c : Methods()) {
        const Outcome o = Invoke(control.Get(), c.id, c.args);
        ASSERT_EQ(o.hr, com::kSOk) << c.name;
        EXPECT_EQ(o.result, c.withoutWindow) << c.name;
    }
    EXPECT_TRUE(m_calls.empty());
    control->Close();
}

// Each argument in other kinds than its own, as script engines pass them.
struct Conversion {
    const char* label;
    VarType to;
    Variant given;
    com::HResult hr;
    Variant arrives;  // when hr is S_OK
};

// Text is accepted up to 1,024 characters, the limit in `ScriptTextAcceptable`, and 1,025 is
// refused. Reals round half to even (2.5 gives 2), true becomes -1, and 3e10 overflows.
TEST_F(DispatchTableTest, EveryArgumentIsConvertedOrRefusedBeforeTheWindowSeesIt) {
    const std::u16string longest(1024, u'x');
    const std::vector<Conversion> conversions = {
        {"long from text", VarType::kI4, S(u" -12 "), com::kSOk, L(-12)},
        {"long from real, half to even", VarType::kI4, Variant::R8(2.5), com::kSOk, L(2)},
        {"long from true", VarType::kI4, B(true), com::kSOk, L(-1)},
        {"long at its lowest", VarType::kI4, L(INT32_MIN), com::kSOk, L(INT32_MIN)},
        {"long at its highest", VarType::kI4, S(u"2147483647"), com::kSOk, L(INT32_MAX)},
        {"long past its range", VarType::kI4, Variant::R8(3e10), com::kDispEOverflow, {}},
        {"long from a word", VarType::kI4, S(u"twelve"), com::kDispETypeMismatch, {}},
        {"long from empty text", VarType::kI4, S(u""), com::kDispETypeMismatch, {}},
        {"long from null", VarType::kI4, Variant::Null(), com::kDispETypeMismatch, {}},
        {"truth from two", VarType::kBool, L(2), com::kSOk, B(true)},
        {"truth from a negative", VarType::kBool, L(-5), com::kSOk, B(true)},
        {"truth from zero text", VarType::kBool, S(u"0"), com::kSOk, B(false)},
        {"truth from its word", VarType::kBool, S(u"False"), com::kSOk, B(false)},
        {"truth from a word", VarType::kBool, S(u"yes"), com::kDispETypeMismatch, {}},
        {"truth from null", VarType::kBool, Variant::Null(), com::kDispETypeMismatch, {}},
        {"text from a long", VarType::kBstr, L(-7), com::kSOk, S(u"-7")},
        {"text from a truth", VarType::kBstr, B(true), com::kSOk, S(u"True")},
        {"empty text", VarType::kBstr, S(u""), com::kSOk, S(u"")},
        {"text of 1,024", VarType::kBstr, S(longest), com::kSOk, S(longest)},
        {"text of 1,025", VarType::kBstr, S(longest + u"x"), com::kEInvalidArg, {}},
        {"text with CR", VarType::kBstr, S(u"a\rb"), com::kEInvalidArg, {}},
        {"text with LF", VarType::kBstr, S(u"/x\nHost: evil"), com::kEInvalidArg, {}},
        {"text with NUL", VarType::kBstr, S(std::u16string(u"a\0b", 3)), com::kEInvalidArg, {}},
        {"text from null", VarType::kBstr, Variant::Null(), com::kDispETypeMismatch, {}},
    };
    // For every argument of every method, each conversion whose target kind matches that argument
    // replaces it alone, on a fresh control.
    for (const auto& c : Methods()) {
        for (size_t i = 0; i < c.args.size(); ++i) {
            for (const auto& conv : conversions) {
                if (conv.to != c.args[i].Type()) {
                    continue;
                }
                auto control = Control(true);
                std::vector<Variant> args = c.args;
                args[i] = conv.given;
                const Outcome o = Invoke(control.Get(), c.id, args);
                const std::string where =
                    std::string(c.name) + " argument " + std::to_string(i + 1) + ": " + conv.label;
                ASSERT_EQ(o.hr, conv.hr) << where;
                // A refused argument must be named by its 0-based index, leave the result
                // untouched and keep the window from being called.
                if (com::Failed(conv.hr)) {
                    EXPECT_EQ(o.argError, i) << where;
                    EXPECT_EQ(o.result, L(-999)) << where;
                    EXPECT_TRUE(m_calls.empty()) << where;
                } else if (c.forwarded && !(c.id == m::kSetFullEnable && conv.arrives == B(true))) {
                    // (the window hears of the enable flag only when it changes)
                    std::vector<Variant> expected = c.args;
                    expected[i] = conv.arrives;
                    ASSERT_EQ(m_calls.size(), 1u) << where;
                    EXPECT_EQ(m_calls[0].args, expected) << where;
                }
                control->Close();
            }
        }
    }
}

// One argument too many or too few is refused, and flags 4 (a property put) find no member. None
// of these reaches the window.
TEST_F(DispatchTableTest, AWrongCountOrAnUnknownMemberIsRefused) {
    auto control = Control(true);
    for (const auto& c : Methods()) {
        std::vector<Variant> more = c.args;
        more.push_back(L(0));
        EXPECT_EQ(Invoke(control.Get(), c.id, more).hr, com::kDispEBadParamCount) << c.name;
        if (!c.args.empty()) {
            std::vector<Variant> fewer(c.args.begin(), c.args.end() - 1);
            EXPECT_EQ(Invoke(control.Get(), c.id, fewer).hr, com::kDispEBadParamCount) << c.name;
        }
        // A property put is no call.
        EXPECT_EQ(Invoke(control.Get(), c.id, c.args, 4).hr, com::kDispEMemberNotFound) << c.name;
    }
    EXPECT_TRUE(m_calls.empty());
    // Ids 0 and 45 name no member.
    EXPECT_EQ(Invoke(control.Get(), 0, {}).hr, com::kDispEMemberNotFound);
    EXPECT_EQ(Invoke(control.Get(), 45, {}).hr, com::kDispEMemberNotFound);
    com::DispId id = 0;
    // "GetCgiExe" is one letter short of a real name and is refused: the lookup does not match
    // prefixes.
    EXPECT_EQ(control->GetIDsOfNames(u"GetCgiExe", &id), com::kDispEUnknownName);
    control->Close();
}

// `AboutBox` blocks inside `Invoke` until its dialog closes, so a 10 ms timer finds the modal
// widget, records its object name and closes it.
TEST_F(DispatchTableTest, AboutBoxShowsItsDialogWithAndWithoutAWindow) {
    for (bool withWindow : {true, false}) {
        auto control = Control(withWindow);
        QString shown;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                shown = dialog->objectName();
                dialog->close();
            }
        });
        closer.start(10);
        com::DispId id = 0;
        ASSERT_EQ(control->GetIDsOfNames(u"AboutBox", &id), com::kSOk);
        EXPECT_EQ(id, m::kDispIdAboutBox);
        const Outcome o = Invoke(control.Get(), id, {});
        EXPECT_EQ(o.hr, com::kSOk);
        EXPECT_EQ(shown, "AboutBox") << withWindow;
        control->Close();
    }
}

}  // namespace

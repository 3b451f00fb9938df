// The control's method table row by row: each method's name, id, arguments, result and answer
// without a window as the page is promised them; each row dispatched with arguments of its own
// kinds reaches its member once, with those arguments, and hands back the member's result; the
// checks that keep the table whole catch what they are for; and the dispatch fuzz target's seeds
// reach every method it picks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "control/module/kestrin_web_ids.h"
#include "control/module/kestrin_web_methods.h"
#include "control/module/kestrin_web_type_info.h"
#include "control/module/script_text.h"
#include "control/module/tests/fake_video_window.h"

namespace {

namespace com = platform::com;
namespace m = control::module;
namespace mt = control::module::method_table;
using com::Variant;
using com::VarType;

// One member call seen by RecordingWindow: the member's name as __func__ gives it, and its
// arguments turned into variants.
struct Call {
    std::string member;
    std::vector<Variant> args;
};

// Set only between SetUp and TearDown of MethodTableTest; RecordingWindow appends every logged
// call here.
std::vector<Call>* g_calls = nullptr;

// One overload for each argument kind a window member takes, so recorded arguments have the same
// form as the variants sent through dispatch and can be compared with them.
Variant AsVariant(int32_t v) {
    return Variant::I4(v);
}
Variant AsVariant(bool v) {
    return Variant::Bool(v);
}
Variant AsVariant(const std::u16string& v) {
    return Variant::Bstr(v);
}

// Variants as failures print them.
std::string Show(const Variant& v) {
    // Compared as strings so a failing EXPECT_EQ prints the kind and the value. Any kind without a
    // case of its own prints as its numeric code.
    switch (v.Type()) {
        case VarType::kI4:
            return "long " + std::to_string(v.AsI4());
        case VarType::kBool:
            return v.AsBool() ? "BOOL true" : "BOOL false";
        case VarType::kBstr:
            return "BSTR \"" + QString::fromStdU16String(v.AsBstr()).toStdString() + "\"";
        case VarType::kEmpty:
            return "nothing";
        default:
            return "kind " + std::to_string(static_cast<int>(v.Type()));
    }
}
// For example, {I4(100), Bool(false)} prints as "(long 100, BOOL false)", and no arguments print
// as "()".
std::string Show(const std::vector<Variant>& args) {
    std::string text;
    for (const Variant& v : args) {
        text += (text.empty() ? "" : ", ") + Show(v);
    }
    return "(" + text + ")";
}

// What the recording window answers: a value no method answers without a window.
template <class R>
R Answer() {
    // Each value differs from every no-window answer in Promised (false, 0, 1, 4, empty text). A
    // result equal to one of these can therefore only have come from the window.
    if constexpr (std::is_same_v<R, bool>) {
        return true;
    } else if constexpr (std::is_same_v<R, int32_t>) {
        return 7;
    } else {
        return u"seven";
    }
}

// Logs each member called on it by name with its arguments. A row whose window member is not
// overridden here reaches no log entry and fails below.
class RecordingWindow final : public m::VideoWindow {
public:
    explicit RecordingWindow(QWidget* parent) : m_widget(parent) {}
    QWidget* Widget() override { return &m_widget; }
    // Not logged, so asking about an editor adds nothing to m_calls, and the exact call counts
    // below stay as they are.
    bool EditorOpen() override { return editorOpen; }

    using S = const std::u16string&;
    // __func__ is the member's own name, so the logged name can be compared directly with the
    // row's name.
    bool Play(S a, int32_t b, int32_t c, S d, S e, S f) override {
        return Hit<bool>(__func__, a, b, c, d, e, f);
    }
    void Stop() override { Hit(__func__); }
    bool GetFullEnable() override { return Hit<bool>(__func__); }
    void SetFullEnable(bool a) override { Hit(__func__, a); }
    bool GetOSD(int32_t a) override { return Hit<bool>(__func__, a); }
    void SetOSD(int32_t a, bool b) override { Hit(__func__, a, b); }
    std::u16string GetRecPath() override { return Hit<std::u16string>(__func__); }
    std::u16string GetRecFolder() override { return Hit<std::u16string>(__func__); }
    void SetRecPlan(int32_t a) override { Hit(__func__, a); }
    int32_t GetRecPlan() override { return Hit<int32_t>(__func__); }
    void SetSnapShot(bool a) override { Hit(__func__, a); }
    int32_t SetUseAud(bool a) override { return Hit<int32_t>(__func__, a); }
    int32_t SetUseMic(bool a) override { return Hit<int32_t>(__func__, a); }
    int32_t GetMixer_SPK() override { return Hit<int32_t>(__func__); }
    void SetMixer_SPK(int32_t a) override { Hit(__func__, a); }
    void SetMute_SPK(bool a) override { Hit(__func__, a); }
    int32_t GetMixer_MIC() override { return Hit<int32_t>(__func__); }
    void SetMixer_MIC(int32_t a) override { Hit(__func__, a); }
    void SetMute_MIC(bool a) override { Hit(__func__, a); }
    int32_t GetTransAlpha() override { return Hit<int32_t>(__func__); }
    void SetTransAlpha(int32_t a) override { Hit(__func__, a); }
    void SetMD(int32_t a, int32_t b) override { Hit(__func__, a, b); }
    void SetMD_Off() override { Hit(__func__); }
    void SetMD_Apply() override { Hit(__func__); }
    void SetMD_All(int32_t a) override { Hit(__func__, a); }
    void SetMD_Col(S a) override { Hit(__func__, a); }
    void SetMD_Dat(int32_t a, S b) override { Hit(__func__, a, b); }
    bool GetMD_On() override { return Hit<bool>(__func__); }
    std::u16string GetMD_XY() override { return Hit<std::u16string>(__func__); }
    std::u16string GetMD_Dat(int32_t a) override { return Hit<std::u16string>(__func__, a); }
    void SetPM(int32_t a, int32_t b, int32_t c, int32_t d) override { Hit(__func__, a, b, c, d); }
    void SetPM_Off() override { Hit(__func__); }
    void SetPM_Apply() override { Hit(__func__); }
    void SetPM_Col(int32_t a, S b) override { Hit(__func__, a, b); }
    void SetPM_Dat(int32_t a, S b) override { Hit(__func__, a, b); }
    bool GetPM_On() override { return Hit<bool>(__func__); }
    std::u16string GetPM_XY() override { return Hit<std::u16string>(__func__); }
    int32_t GetPM_MaxCol() override { return Hit<int32_t>(__func__); }
    int32_t GetPM_MaxDat() override { return Hit<int32_t>(__func__); }
    std::u16string GetPM_Col(int32_t a) override { return Hit<std::u16string>(__func__, a); }
    std::u16string GetPM_Dat(int32_t a) override { return Hit<std::u16string>(__func__, a); }
    std::u16string GetCgiExec(S a, int32_t b, S c, S d, S e) override {
        return Hit<std::u16string>(__func__, a, b, c, d, e);
    }

    bool editorOpen = false;

private:
    // Logs the call, then returns the fixed Answer for its result type. R defaults to void for
    // members that return nothing, and then nothing is returned.
    template <class R = void, class... A>
    R Hit(const char* member, const A&... args) {
        g_calls->push_back({member, {AsVariant(args)...}});
        if constexpr (!std::is_void_v<R>) {
            return Answer<R>();
        }
    }
    QWidget m_widget;
};

// The window most recently made, so a test can set its editorOpen after the control has created
// it.
RecordingWindow* g_window = nullptr;

// Matches the makeWindow signature in ControlOptions; the owner is not needed, since calls are
// only logged.
std::unique_ptr<m::VideoWindow> MakeRecordingWindow(QWidget* parent, m::VideoWindowOwner&) {
    auto window = std::make_unique<RecordingWindow>(parent);
    g_window = window.get();
    return window;
}

// The page's words for the kinds, as control/README.md writes them.
std::string Word(VarType type) {
    // Any kind without a word of its own, the empty kind of a method with no result included,
    // becomes "—".
    switch (type) {
        case VarType::kI4:
            return "long";
        case VarType::kBool:
            return "BOOL";
        case VarType::kBstr:
            return "BSTR";
        default:
            return "—";
    }
}

// For example, a row taking (long Osd, BOOL newVal) gives "long Osd, BOOL newVal", and a row with
// no parameters gives "—".
std::string ArgumentsOf(const mt::MethodRow& row) {
    std::string text;
    for (const mt::Param& p : row.Params()) {
        text += (text.empty() ? "" : ", ") + Word(p.type) + " " + std::string(p.name);
    }
    return text.empty() ? "—" : text;
}

// A default Variant has the empty kind, which Show prints as "nothing".
const Variant kNone;
constexpr bool kOnControl = true;

// One row as promised to the page. The arguments and the result use Word's notation, and onControl
// marks the rows the control handles itself instead of the window.
struct Expected {
    int32_t id;
    const char* name;
    const char* arguments;
    const char* result;
    Variant withoutWindow;  // kNone: no result, or the method runs all the same
    bool onControl = false;
};

const std::vector<Expected>& Promised() {
    // Compared with kKestrinWebMethods by index, so the order counts as much as the contents:
    // AboutBox with -552 comes first, then ids 1 to 44 in order, 45 rows in all.
    static const std::vector<Expected> methods = {
        {-552, "AboutBox", "—", "—", kNone, kOnControl},
        {1, "Play", "BSTR IPAD, long Port, long WebP, BSTR User, BSTR Pass, BSTR ConInfo", "long",
         Variant::I4(1)},
        {2, "Stop", "—", "—", kNone},
        {3, "GetFull", "—", "BOOL", kNone, kOnControl},
        {4, "SetFull", "BOOL newVal", "—", kNone, kOnControl},
        {5, "GetFullEnable", "—", "BOOL", Variant::Bool(false), kOnControl},
        {6, "SetFullEnable", "BOOL newVal", "—", kNone, kOnControl},
        {7, "GetOSD", "long Osd", "BOOL", Variant::Bool(false)},
        {8, "SetOSD", "long Osd, BOOL newVal", "—", kNone},
        {9, "GetRecPath", "—", "BSTR", Variant::Bstr(u"")},
        {10, "GetRecFolder", "—", "BSTR", Variant::Bstr(u"")},
        {11, "SetRecPlan", "long newVal", "—", kNone},
        {12, "GetRecPlan", "—", "long", Variant::I4(0)},
        {13, "SetSnapShot", "BOOL Jpeg", "—", kNone},
        {14, "SetUseAud", "BOOL newVal", "long", Variant::I4(4)},
        {15, "SetUseMic", "BOOL newVal", "long", Variant::I4(1)},
        {16, "GetMixer_SPK", "—", "long", Variant::I4(0)},
        {17, "SetMixer_SPK", "long newVal", "—", kNone},
        {18, "SetMute_SPK", "BOOL newVal", "—", kNone},
        {19, "GetMixer_MIC", "—", "long", Variant::I4(0)},
        {20, "SetMixer_MIC", "long newVal", "—", kNone},
        {21, "SetMute_MIC", "BOOL newVal", "—", kNone},
        {22, "GetTransAlpha", "—", "long", Variant::I4(0)},
        {23, "SetTransAlpha", "long newVal", "—", kNone},
        {24, "SetMD", "long x, long y", "—", kNone},
        {25, "SetMD_Off", "—", "—", kNone},
        {26, "SetMD_Apply", "—", "—", kNone},
        {27, "SetMD_All", "long newVal", "—", kNone},
        {28, "SetMD_Col", "BSTR col", "—", kNone},
        {29, "SetMD_Dat", "long idx, BSTR dat", "—", kNone},
        {30, "GetMD_On", "—", "BOOL", Variant::Bool(false)},
        {31, "GetMD_XY", "—", "BSTR", Variant::Bstr(u"")},
        {32, "GetMD_Dat", "long idx", "BSTR", Variant::Bstr(u"")},
        {33, "SetPM", "long x, long y, long maxCol, long maxDat", "—", kNone},
        {34, "SetPM_Off", "—", "—", kNone},
        {35, "SetPM_Apply", "—", "—", kNone},
        {36, "SetPM_Col", "long idx, BSTR col", "—", kNone},
        {37, "SetPM_Dat", "long idx, BSTR dat", "—", kNone},
        {38, "GetPM_On", "—", "BOOL", Variant::Bool(false)},
        {39, "GetPM_XY", "—", "BSTR", Variant::Bstr(u"")},
        {40, "GetPM_MaxCol", "—", "long", Variant::I4(0)},
        {41, "GetPM_MaxDat", "—", "long", Variant::I4(0)},
        {42, "GetPM_Col", "long idx", "BSTR", Variant::Bstr(u"")},
        {43, "GetPM_Dat", "long idx", "BSTR", Variant::Bstr(u"")},
        {44, "GetCgiExec", "BSTR IPAD, long WebP, BSTR User, BSTR Pass, BSTR Cmd", "BSTR",
         Variant::Bstr(u"")},
    };
    return methods;
}

// Arguments of the row's own kinds, each different from the others.
std::vector<Variant> SampleArguments(const mt::MethodRow& row) {
    // The i-th long is 100 + i, bools alternate true, false by position, and texts end in 'a' + i.
    // For SetPM_Col this gives I4(100), Bstr(u"text b"). Since the values differ, swapped or
    // dropped arguments show up in the recorded call.
    std::vector<Variant> args;
    for (const mt::Param& p : row.Params()) {
        const auto i = static_cast<int32_t>(args.size());
        switch (p.type) {
            case VarType::kI4:
                args.push_back(Variant::I4(100 + i));
                break;
            case VarType::kBool:
                args.push_back(Variant::Bool(i % 2 == 0));
                break;
            default:
                args.push_back(Variant::Bstr(u"text " + std::u16string(1, u'a' + i)));
                break;
        }
    }
    return args;
}

class MethodTableTest : public ::testing::Test {
protected:
    void SetUp() override { g_calls = &m_calls; }
    void TearDown() override {
        g_calls = nullptr;
        g_window = nullptr;
    }

    // The call log is cleared after activation, so window calls made while creating and placing
    // the control do not count against the method under test.
    com::ComPtr<m::CKestrin_WebCtrl> Control() {
        m::ControlOptions options;
        options.makeWindow = &MakeRecordingWindow;
        options.visibilityPeriodMs = 60000;
        auto control = m::CKestrin_WebCtrl::Create(options);
        control->DoVerb(com::Verb::kInPlaceActivate, m_tree.container, {0, 0, 320, 240});
        m_calls.clear();
        return control;
    }
    // The name is widened character by character, which is enough for the ASCII method names. The
    // flags ask for a method call or a property get together.
    static com::HResult Invoke(m::CKestrin_WebCtrl* control, const std::string& name,
                               std::vector<Variant> args, Variant* result) {
        com::DispId id = 0;
        const com::HResult r =
            control->GetIDsOfNames(std::u16string(name.begin(), name.end()), &id);
        if (com::Failed(r)) {
            return r;
        }
        return control->Invoke(id, com::kDispatchMethod | com::kDispatchPropertyGet, args, result,
                               nullptr, nullptr);
    }

    std::vector<Call> m_calls;
    // A member, so the container outlives each control the test makes from it.
    m::testing::BrowserTree m_tree;
};

TEST_F(MethodTableTest, EveryRowIsTheMethodThePageIsPromised) {
    const auto& rows = mt::kKestrinWebMethods;
    ASSERT_EQ(rows.size(), Promised().size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const mt::MethodRow& row = rows[i];
        const Expected& want = Promised()[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(row.name, want.name);
        EXPECT_EQ(row.id, want.id);
        EXPECT_EQ(ArgumentsOf(row), want.arguments);
        EXPECT_EQ(Word(row.result), want.result);
        EXPECT_EQ(row.owner == mt::Owner::kControl, want.onControl);
        // Only AboutBox and GetFull run without a window; every other row must give its fixed
        // no-window answer instead, compared below.
        EXPECT_EQ(row.withoutWindow.runs,
                  want.name == std::string("AboutBox") || want.name == std::string("GetFull"));
        if (!row.withoutWindow.runs) {
            EXPECT_EQ(Show(row.NoWindowAnswer()), Show(want.withoutWindow));
        }
        // The type information is the row's, in the row's place.
        const com::FuncDesc& func = m::KestrinWebDispatchInfo().funcs.at(i);
        EXPECT_EQ(func.id, row.id);
        EXPECT_EQ(func.name, row.name);
        // The help text is built from the row's name, for example "method Stop".
        EXPECT_EQ(func.help, "method " + std::string(row.name));
        EXPECT_EQ(func.result, row.result);
        ASSERT_EQ(func.params.size(), row.paramCount);
        for (size_t p = 0; p < row.paramCount; ++p) {
            EXPECT_EQ(func.params[p].name, row.params[p].name);
            EXPECT_EQ(func.params[p].type, row.params[p].type);
        }
        EXPECT_EQ(m::FindKestrinWebMethod(row.id), &row);
    }
    // Neither 0 nor 45 (rows.size()) is any row's id, since the ids are -552 and 1 to 44.
    EXPECT_EQ(m::FindKestrinWebMethod(0), nullptr);
    EXPECT_EQ(m::FindKestrinWebMethod(static_cast<int32_t>(rows.size())), nullptr);
}

TEST_F(MethodTableTest, EachWindowRowWithArgumentsOfItsKindsReachesItsMemberOnce) {
    size_t checked = 0;
    for (const mt::MethodRow& row : mt::kKestrinWebMethods) {
        if (row.owner != mt::Owner::kWindow) {
            continue;
        }
        SCOPED_TRACE(std::string(row.name));
        // A fresh control for each row, so the one recorded call belongs to that row alone.
        auto control = Control();
        const std::vector<Variant> args = SampleArguments(row);
        // Filled in beforehand so that a row which leaves the result untouched shows up. A row
        // with no result must leave it empty, which the default case checks.
        Variant result = Variant::I4(-999);
        ASSERT_EQ(Invoke(control.Get(), std::string(row.name), args, &result), com::kSOk);
        ASSERT_EQ(m_calls.size(), 1u) << "reaches no member of RecordingWindow, or more than one";
        EXPECT_EQ(m_calls[0].member, row.name);
        EXPECT_EQ(Show(m_calls[0].args), Show(args));
        Variant expected;
        switch (row.result) {
            case VarType::kI4:
                // Play hands on whether the window started as 0 (it did) or 1.
                expected = Variant::I4(row.id == m::kPlay ? 0 : Answer<int32_t>());
                break;
            case VarType::kBool:
                expected = Variant::Bool(Answer<bool>());
                break;
            case VarType::kBstr:
                expected = Variant::Bstr(Answer<std::u16string>());
                break;
            default:
                break;
        }
        EXPECT_EQ(Show(result), Show(expected));
        control->Close();
        ++checked;
    }
    // The control's own rows are skipped above, so each of the other 40 rows must have been
    // invoked.
    EXPECT_EQ(checked, mt::kKestrinWebMethods.size() - 5);  // all but the control's own five
}

TEST_F(MethodTableTest, TheControlsOwnRowsReachTheControlsMembers) {
    std::set<std::string> own;
    for (const mt::MethodRow& row : mt::kKestrinWebMethods) {
        if (row.owner == mt::Owner::kControl) {
            own.insert(std::string(row.name));
        }
    }
    // The exact set of five rows that the skip count in the test above relies on.
    EXPECT_EQ(own, (std::set<std::string>{"AboutBox", "GetFull", "SetFull", "GetFullEnable",
                                          "SetFullEnable"}));

    auto control = Control();
    Variant result;
    // GetFullEnable asks the window whether an editor is open and whether it allows it.
    g_window->editorOpen = true;
    ASSERT_EQ(Invoke(control.Get(), "GetFullEnable", {}, &result), com::kSOk);
    // With an editor open, the control answers false by itself: the call log below shows that only
    // the second call reached the window.
    EXPECT_EQ(Show(result), "BOOL false");
    g_window->editorOpen = false;
    ASSERT_EQ(Invoke(control.Get(), "GetFullEnable", {}, &result), com::kSOk);
    EXPECT_EQ(Show(result), "BOOL true");
    ASSERT_EQ(m_calls.size(), 1u);
    EXPECT_EQ(m_calls[0].member, "GetFullEnable");

    // SetFull and GetFull go through the control's full-screen flag.
    ASSERT_EQ(Invoke(control.Get(), "SetFull", {Variant::Bool(true)}, nullptr), com::kSOk);
    // Read straight after the call, with no events processed, so the flag is set within SetFull
    // itself.
    EXPECT_TRUE(control->GetFull());
    ASSERT_EQ(Invoke(control.Get(), "GetFull", {}, &result), com::kSOk);
    EXPECT_EQ(Show(result), "BOOL true");

    // SetFullEnable(false) tells the window and leaves full screen.
    m_calls.clear();
    ASSERT_EQ(Invoke(control.Get(), "SetFullEnable", {Variant::Bool(false)}, nullptr), com::kSOk);
    EXPECT_FALSE(control->GetFull());
    ASSERT_EQ(m_calls.size(), 2u);
    // The control asks the window's GetFullEnable before passing the new value on.
    EXPECT_EQ(m_calls[0].member, "GetFullEnable");
    EXPECT_EQ(m_calls[1].member, "SetFullEnable");
    EXPECT_EQ(Show(m_calls[1].args), "(BOOL false)");
    ASSERT_EQ(Invoke(control.Get(), "GetFull", {}, &result), com::kSOk);
    EXPECT_EQ(Show(result), "BOOL false");

    QString shown;
    QTimer closer;
    // AboutBox runs a modal dialog, and Invoke does not return until it closes. The timer fires
    // inside that dialog's loop every 10 ms, records the dialog's object name and closes it.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            shown = dialog->objectName();
            dialog->close();
        }
    });
    closer.start(10);
    ASSERT_EQ(Invoke(control.Get(), "AboutBox", {}, nullptr), com::kSOk);
    EXPECT_EQ(shown, "AboutBox");
    control->Close();
}

// Small tables with one fault each.
constexpr std::array kDuplicateId{
    mt::Method<&mt::Wnd::Stop>(1, "Stop", mt::kNoResult, {}),
    mt::Method<&mt::Wnd::SetMD_Off>(1, "SetMD_Off", mt::kNoResult, {}),
};
// NamesUnique treats names that differ only in case as the same name.
constexpr std::array kSameNameInOtherCase{
    mt::Method<&mt::Wnd::Stop>(1, "Stop", mt::kNoResult, {}),
    mt::Method<&mt::Wnd::SetMD_Off>(2, "STOP", mt::kNoResult, {}),
};
// The ids are unique but skip 2, and NumberedInOrder rejects that.
constexpr std::array kGap{
    mt::Method<&mt::Wnd::Stop>(1, "Stop", mt::kNoResult, {}),
    mt::Method<&mt::Wnd::SetMD_Off>(3, "SetMD_Off", mt::kNoResult, {}),
};
constexpr std::array kOutOfOrder{
    mt::Method<&mt::Wnd::SetMD_Off>(2, "SetMD_Off", mt::kNoResult, {}),
    mt::Method<&mt::Wnd::Stop>(1, "Stop", mt::kNoResult, {}),
};
// AboutBox's id is outside the 1, 2, … numbering, yet NumberedInOrder still accepts the table, and
// HasId finds it.
constexpr std::array kWhole{
    mt::Method<&mt::Ctrl::AboutBox>(m::kDispIdAboutBox, "AboutBox", mt::kNoResult, {},
                                    mt::kRunsWithoutWindow),
    mt::Method<&mt::Wnd::Stop>(1, "Stop", mt::kNoResult, {}),
    mt::Method<&mt::Wnd::SetMD_Off>(2, "SetMD_Off", mt::kNoResult, {}),
};

TEST(MethodTableChecks, EachCheckCatchesItsFault) {
    // Evaluated at compile time, so a check that stops catching its fault breaks the build instead
    // of failing a run.
    static_assert(mt::IdsUnique(kWhole) && mt::NamesUnique(kWhole) && mt::NumberedInOrder(kWhole));
    static_assert(!mt::IdsUnique(kDuplicateId));
    static_assert(!mt::NamesUnique(kSameNameInOtherCase));
    static_assert(mt::IdsUnique(kGap) && !mt::NumberedInOrder(kGap));
    static_assert(mt::IdsUnique(kOutOfOrder) && !mt::NumberedInOrder(kOutOfOrder));
    static_assert(mt::HasId(kWhole, m::kDispIdAboutBox) && !mt::HasId(kGap, m::kDispIdAboutBox));
    // FindIn returns the address of the row with that id inside the given table, or null when no
    // row has it.
    EXPECT_EQ(mt::FindIn(kWhole, 2), &kWhole[2]);
    EXPECT_EQ(mt::FindIn(kWhole, 3), nullptr);
}

// The dispatch fuzz target's input, read as it reads it: a byte picks the method among all but
// AboutBox and SetFull (they wait on the user or the window system), then arguments follow, each
// a kind byte and its value (dispatch_args_fuzzer.cpp).
class FuzzInput {
public:
    explicit FuzzInput(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    bool More() const { return m_pos < m_bytes.size(); }
    // Once the input is used up, every further byte reads as 0, so a short seed still yields whole
    // arguments.
    uint8_t Byte() { return More() ? m_bytes[m_pos++] : 0; }
    // Little-endian: bytes {0x01, 0x02} give 0x0201 = 513. Bytes past the fourth are consumed but
    // add nothing to the value.
    uint32_t Bytes(size_t n) {
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t b = Byte();
            v |= i < 4 ? b << (8 * i) : 0;
        }
        return v;
    }
    Variant Argument() {
        switch (Byte() % 6) {
            case 0:
                return {};
            case 1:
                return Variant::Null();
            case 2:
                return Variant::I4(static_cast<int32_t>(Bytes(4)));
            case 3:
                // The eight bytes are consumed so the following arguments stay aligned, but the
                // value is always 0.
                Bytes(8);
                return Variant::R8(0);
            case 4:
                return Variant::Bool(Byte() & 1);
            default: {
                const uint8_t length = Byte();
                std::u16string text;
                // A length byte of 255 means 2000 copies of a single two-byte character, not 255
                // separate characters.
                if (length == 255) {
                    text.assign(2000, static_cast<char16_t>(Bytes(2)));
                } else {
                    for (uint8_t i = 0; i < length; ++i) {
                        text += static_cast<char16_t>(Bytes(2));
                    }
                }
                return Variant::Bstr(text);
            }
        }
    }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
};

TEST(DispatchFuzzSeeds, EveryMethodTheTargetPicksHasASeedThatReachesIt) {
    std::vector<const com::FuncDesc*> picked;
    // Skips the same two methods the fuzz target leaves out. That leaves 43 functions, in
    // type-information order: Play first, then Stop, and so on.
    for (const com::FuncDesc& f : m::KestrinWebDispatchInfo().funcs) {
        if (f.id != m::kDispIdAboutBox && f.id != m::kSetFull) {
            picked.push_back(&f);
        }
    }
    std::set<std::string> reached;
    const std::filesystem::path corpus =
        std::filesystem::path(CAMSUITE_SOURCE_DIR) / "fuzz/corpus/dispatch_args";
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        FuzzInput input(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}));
        // An empty seed picks no method and is skipped.
        if (!input.More()) {
            continue;
        }
        // The first byte, taken modulo the count of picked functions, chooses the method: with 43,
        // a byte of 44 gives index 1, which is Stop.
        const com::FuncDesc& func = *picked[input.Byte() % picked.size()];
        std::vector<Variant> args;
        while (input.More() && args.size() < 8) {
            args.push_back(input.Argument());
        }
        // A seed counts only when it supplies exactly the method's number of arguments, each of
        // its declared kind. Every text must also pass ScriptTextAcceptable, so that the call gets
        // through to the method.
        bool reaches = args.size() == func.params.size();
        for (size_t i = 0; reaches && i < args.size(); ++i) {
            reaches =
                args[i].Type() == func.params[i].type &&
                (args[i].Type() != VarType::kBstr || m::ScriptTextAcceptable(args[i].AsBstr()));
        }
        if (reaches) {
            reached.insert(func.name);
        }
    }
    for (const com::FuncDesc* f : picked) {
        // Each picked method needs at least one seed that reaches it; reached is a set, so the
        // count is 0 or 1.
        EXPECT_EQ(reached.count(f->name), 1u)
            << f->name << ": no seed in " << corpus << " calls it with arguments of its kinds";
    }
}

}  // namespace

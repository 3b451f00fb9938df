// Calls through a type description (the member found by id or by any-case name, the argument
// count and kinds checked before the implementation runs) and event delivery to connected sinks.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <vector>

#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"

namespace {

namespace com = platform::com;
using com::Variant;
using com::VarType;

// One static description shared by every test. Play takes a string and an integer and returns an
// integer. SetFull takes one boolean. AboutBox uses id -552 and takes no arguments.
const com::InterfaceInfo& Info() {
    static const com::InterfaceInfo info{
        {},
        "_DThing",
        "",
        {{1, "Play", "", {{"IPAD", VarType::kBstr}, {"Port", VarType::kI4}}, VarType::kI4},
         {2, "SetFull", "", {{"newVal", VarType::kBool}}, VarType::kEmpty},
         {-552, "AboutBox", "", {}, VarType::kEmpty}}};
    return info;
}

// Each row gives the member, flags and arguments, together with the result and whether the handler
// should run.
struct CallCase {
    const char* label;
    com::DispId id;
    uint16_t flags;
    std::vector<Variant> args;
    com::HResult expected;
    uint32_t argError;  // checked when expected is a type failure
    bool handlerRuns;
};

TEST(DispatchTableTest, ChecksCountAndKindsBeforeTheImplementationRuns) {
    const uint16_t call = com::kDispatchMethod | com::kDispatchPropertyGet;
    // In "converted" the string "554" must become the integer 554 for the Port parameter. "too
    // many" passes two arguments to SetFull, which takes one.
    const CallCase cases[] = {
        {"converted", 1, call, {Variant::Bstr(u"h"), Variant::Bstr(u"554")}, com::kSOk, 0, true},
        {"too few", 1, call, {Variant::Bstr(u"h")}, com::kDispEBadParamCount, 0, false},
        {"too many", 2, call, {Variant::I4(1), Variant::I4(2)}, com::kDispEBadParamCount, 0, false},
        {"second argument bad",
         1,
         call,
         {Variant::Bstr(u"h"), Variant::Bstr(u"x")},
         com::kDispETypeMismatch,
         1,
         false},
        {"first argument null",
         1,
         call,
         {Variant::Null(), Variant::I4(1)},
         com::kDispETypeMismatch,
         0,
         false},
        {"unknown id", 7, call, {}, com::kDispEMemberNotFound, 0, false},
        {"property put only", -552, 4, {}, com::kDispEMemberNotFound, 0, false},
        {"stock id", -552, com::kDispatchMethod, {}, com::kSOk, 0, true},
    };
    for (const auto& c : cases) {
        bool ran = false;
        std::vector<Variant> seen;
        Variant result;
        // Starts at 77, so a type failure that left the index unwritten would show.
        uint32_t argError = 77;
        const auto r = com::InvokeByTable(
            Info(), c.id, c.flags, c.args, &result, &argError,
            [&](const com::FuncDesc& f, std::span<const Variant> args, Variant* out) {
                ran = true;
                seen.assign(args.begin(), args.end());
                *out = Variant::I4(f.id);
                return com::kSOk;
            });
        EXPECT_EQ(r, c.expected) << c.label;
        EXPECT_EQ(ran, c.handlerRuns) << c.label;
        if (r == com::kDispETypeMismatch) {
            EXPECT_EQ(argError, c.argError) << c.label;
        }
        if (c.handlerRuns && c.id == 1) {
            ASSERT_EQ(seen.size(), 2u);
            // Confirms that conversion, not the handler, produced the integer.
            EXPECT_EQ(seen[1], Variant::I4(554)) << c.label;
            EXPECT_EQ(result, Variant::I4(1));
        }
    }
}

TEST(DispatchTableTest, NamesAreFoundInAnyCaseAndUnknownNamesFail) {
    com::DispId id = 0;
    EXPECT_EQ(com::LookUpName(Info(), u"setfull", &id), com::kSOk);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(com::LookUpName(Info(), u"ABOUTBOX", &id), com::kSOk);
    EXPECT_EQ(id, -552);
    // "SetFul" is one character short and "SetFullX" one long, so the size check rejects both, and
    // the miss also resets id.
    EXPECT_EQ(com::LookUpName(Info(), u"SetFul", &id), com::kDispEUnknownName);
    EXPECT_EQ(id, com::kDispIdUnknown);
    EXPECT_EQ(com::LookUpName(Info(), u"SetFullX", &id), com::kDispEUnknownName);
}

TEST(DispatchTableTest, AnExceptionFromTheImplementationBecomesAResult) {
    // Null result and argError pointers are passed; the bad_alloc thrown by the handler must come
    // back as kEOutOfMemory.
    const auto r = com::InvokeByTable(Info(), 2, com::kDispatchMethod,
                                      std::vector<Variant>{Variant::I4(1)}, nullptr, nullptr,
                                      [](const com::FuncDesc&, std::span<const Variant>,
                                         Variant*) -> com::HResult { throw std::bad_alloc(); });
    EXPECT_EQ(r, com::kEOutOfMemory);
}

// A sink that records the events it receives and may run a reaction inside one.
class RecordingSink final : public com::IDispatch {
public:
    using HResult = com::HResult;
    HResult QueryInterface(const com::Guid& iid, void** out) override {
        // Answering dispatch can be switched off, which gives a sink that Advise must refuse.
        if (iid == com::kIidUnknown || (iid == com::kIidDispatch && m_isDispatch)) {
            *out = static_cast<com::IDispatch*>(this);
            AddRef();
            return com::kSOk;
        }
        *out = nullptr;
        return com::kENoInterface;
    }
    // The counts never free the object, so tests can read them to see that every reference taken
    // was given back.
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override { return --m_refs; }
    const com::InterfaceInfo* GetTypeInfo() override { return nullptr; }
    HResult GetIDsOfNames(std::u16string_view, com::DispId*) override {
        return com::kDispEUnknownName;
    }
    HResult Invoke(com::DispId id, uint16_t, std::span<const Variant> args, Variant*,
                   com::ExcepInfo*, uint32_t*) override {
        m_calls.push_back({id, std::vector<Variant>(args.begin(), args.end())});
        if (m_reaction) {
            // The reaction runs inside Invoke, which is how a handler that disconnects another
            // sink during an event is exercised.
            m_reaction();
        }
        return com::kSOk;
    }

    bool m_isDispatch = true;
    int m_refs = 0;
    std::function<void()> m_reaction;
    std::vector<std::pair<com::DispId, std::vector<Variant>>> m_calls;
};

// The object that embeds the point; its count collects every AddRef and Release the point
// forwards.
class Owner final : public com::IUnknown {
public:
    com::HResult QueryInterface(const com::Guid&, void** out) override {
        *out = nullptr;
        return com::kENoInterface;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    int refs = 0;
};

TEST(ConnectionPointTest, SinksDisconnectedDuringAnEventAreNotCalledAndReferencesBalance) {
    Owner owner;
    {
        com::ConnectionPoint point(owner, com::Guid{1, 2, 3, {}});
        RecordingSink first;
        RecordingSink second;
        RecordingSink notDispatch;
        notDispatch.m_isDispatch = false;
        uint32_t c1 = 0;
        uint32_t c2 = 0;
        uint32_t c3 = 0;
        ASSERT_EQ(point.Advise(&first, &c1), com::kSOk);
        ASSERT_EQ(point.Advise(&second, &c2), com::kSOk);
        // notDispatch answers neither interface, so Advise fails and its count stays 0.
        EXPECT_EQ(point.Advise(&notDispatch, &c3), com::kConnectECannotConnect);
        EXPECT_EQ(notDispatch.m_refs, 0);
        EXPECT_NE(c1, c2);
        // The first sink's handler removes the second, which comes after it in the list.
        first.m_reaction = [&] { point.Unadvise(c2); };

        const std::vector<Variant> args{Variant::I4(1), Variant::I4(2), Variant::Bstr(u"t")};
        point.Fire(1, args);
        ASSERT_EQ(first.m_calls.size(), 1u);
        EXPECT_EQ(first.m_calls[0].second, args);
        EXPECT_TRUE(second.m_calls.empty());
        // Zero shows the second sink was released both from the list and from Fire's copy.
        EXPECT_EQ(second.m_refs, 0);

        // The second cookie is already gone, so another Unadvise reports no connection.
        EXPECT_EQ(point.Unadvise(c2), com::kConnectENoConnection);
        EXPECT_EQ(point.Unadvise(c1), com::kSOk);
        EXPECT_EQ(first.m_refs, 0);
    }
    // Checked after the point is destroyed, when every forwarded reference should be back.
    EXPECT_EQ(owner.refs, 0);
}

}  // namespace

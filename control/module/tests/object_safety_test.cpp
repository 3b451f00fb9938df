// The control's declaration of safety for scripting and initialisation, and its identity as one
// object whichever of its interfaces a caller holds.
#include <gtest/gtest.h>

#include "control/module/kestrin_web_ids.h"
#include "control/module/module_state.h"
#include "control/module/tests/fake_video_window.h"

namespace {

namespace com = platform::com;
using control::module::CKestrin_WebCtrl;

// An interface id the control does not implement, so both safety calls are expected to answer it
// with the no-interface code.
const com::Guid kUnknownIid{0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

// Queries IObjectSafety through the control's IUnknown view, so the test goes through the
// control's own QueryInterface.
com::ComPtr<com::IObjectSafety> SafetyOf(CKestrin_WebCtrl* control) {
    return com::QueryAs<com::IObjectSafety>(control::module::testing::AsUnknown(control),
                                            com::kIidObjectSafety);
}

// The cases expect that within the mask only bits 1 and 2 may be named and each named bit must be
// enabled, while enabled bits outside the mask are ignored: 2/1 fails because bit 2 would be
// cleared, 2/3 passes because only bit 2 counts, 4/4 fails on an unsupported bit, and 0/0 asks
// nothing and succeeds.
TEST(ObjectSafetyTest, SetOptionsAcceptsOnlyWhatTheControlDeclares) {
    auto control = CKestrin_WebCtrl::Create();
    auto safety = SafetyOf(control.Get());
    ASSERT_TRUE(safety);
    const struct {
        com::Guid iid;
        uint32_t mask;
        uint32_t enabled;
        com::HResult expected;
    } cases[] = {
        {com::kIidDispatch, 1, 1, com::kSOk},
        {com::kIidDispatch, 3, 3, com::kSOk},
        {com::kIidDispatch, 0, 0, com::kSOk},
        {com::kIidDispatch, 2, 1, com::kEFail},
        {com::kIidDispatch, 4, 4, com::kEFail},
        {com::kIidDispatch, 1, 0, com::kEFail},
        {control::module::kIidDKestrinWeb, 2, 3, com::kSOk},
        {com::kIidOleObject, 3, 3, com::kSOk},
        {kUnknownIid, 1, 1, com::kENoInterface},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safety->SetInterfaceSafetyOptions(c.iid, c.mask, c.enabled), c.expected)
            << com::GuidToString(c.iid) << " " << c.mask << "/" << c.enabled;
    }
}

TEST(ObjectSafetyTest, GetOptionsReportsBothSafetiesEvenForAnAbsentInterface) {
    auto control = CKestrin_WebCtrl::Create();
    auto safety = SafetyOf(control.Get());
    for (const auto& [iid, expected] :
         {std::pair{com::kIidDispatch, com::kSOk}, std::pair{kUnknownIid, com::kENoInterface}}) {
        uint32_t supported = 0;
        uint32_t enabled = 0;
        EXPECT_EQ(safety->GetInterfaceSafetyOptions(iid, &supported, &enabled), expected);
        // Both outputs are expected to be 3, that is bits 1 and 2, on success and alongside the
        // no-interface code alike.
        EXPECT_EQ(supported, 3u);
        EXPECT_EQ(enabled, 3u);
    }
    uint32_t enabled = 0;
    // A null pointer for either output must give the pointer error.
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(com::kIidDispatch, nullptr, &enabled),
              com::kEPointer);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(com::kIidDispatch, &enabled, nullptr),
              com::kEPointer);
}

TEST(ObjectSafetyTest, EveryInterfaceLeadsBackToOneObjectAndReferencesBalance) {
    const int32_t before = control::module::ModuleLocks();
    {
        auto control = CKestrin_WebCtrl::Create();
        auto safety = SafetyOf(control.Get());
        auto unknownFromSafety = com::QueryAs<com::IUnknown>(safety.Get(), com::kIidUnknown);
        auto unknownFromControl = com::QueryAs<com::IUnknown>(
            control::module::testing::AsUnknown(control.Get()), com::kIidUnknown);
        // COM identity: the IUnknown reached from any interface of one object must be the same
        // pointer, which is how callers compare objects.
        EXPECT_EQ(unknownFromSafety.Get(), unknownFromControl.Get());
        auto points = com::QueryAs<com::IConnectionPointContainer>(
            safety.Get(), com::kIidConnectionPointContainer);
        ASSERT_TRUE(points);
        com::ComPtr<com::IConnectionPoint> point;
        ASSERT_EQ(
            points->FindConnectionPoint(control::module::kIidDKestrinWebEvents,
                                        reinterpret_cast<com::IConnectionPoint**>(point.PutVoid())),
            com::kSOk);
        auto back = com::QueryAs<com::IUnknown>(point.Get(), com::kIidUnknown);
        EXPECT_NE(back.Get(), unknownFromControl.Get());  // the point is an object of its own
        // With the control, its safety view and its connection point all held, the count is
        // expected to have risen by exactly one.
        EXPECT_EQ(control::module::ModuleLocks(), before + 1);
    }
    // Once every pointer in the block is released the count must return to its start, so each
    // reference taken above was balanced.
    EXPECT_EQ(control::module::ModuleLocks(), before);
}

}  // namespace

// What registration leaves in the class registry, what a failing step reports, and the four
// entry points of the built library as a container calls them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "control/module/kestrin_web_ids.h"
#include "control/module/registration.h"
#include "platform/com/dispatch.h"
#include "platform/com/module_exports.h"
#include "platform/com/registry.h"
#include "testing/temp_folder.h"

namespace {

namespace com = platform::com;
namespace m = control::module;

const std::string kClsid = com::GuidToString(m::kClsidKestrinWeb);
const std::string kPage = com::GuidToString(m::kClsidKestrinWebPropPage);
const std::string kLib = com::GuidToString(m::kLibId);

TEST(RegistrationTest, TheRegistryHoldsTheClassesAndTheTypeLibrary) {
    // An in-memory registry; the test never calls Load on it, so only what RegisterServer writes
    // is present.
    com::RegistryFile reg("/unused");
    // The library path is passed in, and the expected HELPDIR below is its folder.
    ASSERT_EQ(m::RegisterServer(reg, "/opt/k/libkestrin_web.so"), com::kSOk);
    const struct {
        std::string key;
        const char* name;
        std::string value;
    } expected[] = {
        {"KESTRIN_WEB.Kestrin_WebCtrl.1\\CLSID", "@", kClsid},
        {"CLSID\\" + kClsid, "@", "Kestrin_Web Control"},
        {"CLSID\\" + kClsid + "\\ProgID", "@", "KESTRIN_WEB.Kestrin_WebCtrl.1"},
        {"CLSID\\" + kClsid + "\\InprocServer32", "@", "/opt/k/libkestrin_web.so"},
        {"CLSID\\" + kClsid + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {"CLSID\\" + kClsid + "\\MiscStatus\\1", "@", "131473"},
        {"CLSID\\" + kClsid + "\\TypeLib", "@", kLib},
        {"CLSID\\" + kClsid + "\\Version", "@", "1.0"},
        {"CLSID\\" + kClsid + "\\Control", "@", ""},
        {"KESTRIN_WEB.Kestrin_WebPropPage.1\\CLSID", "@", kPage},
        {"CLSID\\" + kPage, "@", "Kestrin_Web Property Page"},
        {"CLSID\\" + kPage + "\\InprocServer32", "@", "/opt/k/libkestrin_web.so"},
        {"TypeLib\\" + kLib + "\\1.0", "@", "Kestrin_WebLib"},
        {"TypeLib\\" + kLib + "\\1.0\\HELPDIR", "@", "/opt/k"},
        {"Interface\\" + com::GuidToString(m::kIidDKestrinWeb), "@", "_DKestrin_Web"},
        {"Interface\\" + com::GuidToString(m::kIidDKestrinWebEvents), "@", "_DKestrin_WebEvents"},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(reg.Get(e.key, e.name), e.value) << e.key << " " << e.name;
    }
    // ResolveClass follows the ProgID's CLSID entry back to the class id, so the two halves of the
    // registration must agree.
    EXPECT_EQ(com::ResolveClass(reg, "KESTRIN_WEB.Kestrin_WebCtrl.1"), m::kClsidKestrinWeb);

    ASSERT_EQ(m::UnregisterServer(reg), com::kSOk);
    // Every expected entry, the threading model and interface names included, must be gone; Get
    // gives an empty optional for a missing value.
    for (const auto& e : expected) {
        EXPECT_FALSE(reg.Get(e.key, e.name)) << e.key;
    }
    // With nothing left to remove, unregistering again is expected to fail with the type library
    // code, so removing an absent registration is not treated as success.
    EXPECT_EQ(m::UnregisterServer(reg), com::kSelfRegETypeLib);
}

// A store whose writes or deletions under one key fail.
class FailingStore final : public com::RegistryStore {
public:
    // An empty prefix turns that kind of failure off; otherwise every key starting with the prefix
    // fails, the key itself and all below it.
    FailingStore(std::string failSetUnder, std::string failDeleteUnder)
        : m_failSet(std::move(failSetUnder)), m_failDelete(std::move(failDeleteUnder)) {}
    std::optional<std::string> Get(std::string_view key, std::string_view name) const override {
        return m_file.Get(key, name);
    }
    bool KeyExists(std::string_view key) const override { return m_file.KeyExists(key); }
    bool Set(std::string_view key, std::string_view name, std::string_view value) override {
        if (!m_failSet.empty() && key.starts_with(m_failSet)) {
            return false;
        }
        return m_file.Set(key, name, value);
    }
    bool DeleteTree(std::string_view key) override {
        if (!m_failDelete.empty() && key.starts_with(m_failDelete)) {
            return false;
        }
        return m_file.DeleteTree(key);
    }

private:
    std::string m_failSet;
    std::string m_failDelete;
    com::RegistryFile m_file{"/unused"};
};

// Each case fails writes under one key; the type library and interface cases share one code and
// the class and ProgID cases another, so the error names the step that failed, not the key.
TEST(RegistrationTest, AFailingStepReportsItsOwnCode) {
    const struct {
        const char* label;
        std::string failSetUnder;
        com::HResult expected;
    } cases[] = {
        {"type library", "TypeLib", com::kSelfRegETypeLib},
        {"interface entry", "Interface", com::kSelfRegETypeLib},
        {"control class", "CLSID\\" + kClsid + "\\InprocServer32", com::kSelfRegEClass},
        {"page class", "CLSID\\" + kPage, com::kSelfRegEClass},
        {"control ProgID", "KESTRIN_WEB.Kestrin_WebCtrl.1", com::kSelfRegEClass},
    };
    for (const auto& c : cases) {
        FailingStore store(c.failSetUnder, "");
        EXPECT_EQ(m::RegisterServer(store, "/l/lib.so"), c.expected) << c.label;
        if (c.expected == com::kSelfRegETypeLib) {
            // After a type library failure the control's class key is expected to be absent, so no
            // class entries are left from that attempt.
            EXPECT_FALSE(store.KeyExists("CLSID\\" + kClsid)) << c.label;
        }
    }
    // Unregistering: the classes stay when their step fails.
    FailingStore store("", "CLSID\\" + kClsid);
    // Only deletions under the control's class fail, so registering succeeds and sets up the
    // unregister case.
    ASSERT_EQ(m::RegisterServer(store, "/l/lib.so"), com::kSOk);
    EXPECT_EQ(m::UnregisterServer(store), com::kSelfRegEClass);
    // Unregistering reports the class code but still removes the type library, so a class failure
    // does not stop the other steps.
    EXPECT_FALSE(store.KeyExists("TypeLib\\" + kLib));
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The built library, loaded as a container loads it; the registry is the test's own file.
class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry file lives under the temporary folder, and the variable is set before the
        // library is loaded so its entry points write there.
        m_registry = m_dir.Path() + "/share/camsuite/registry";
        setenv("CAMSUITE_REGISTRY", m_registry.c_str(), 1);
        // RTLD_NOW resolves every symbol at load, so an unresolved one fails here with dlerror's
        // text; RTLD_LOCAL keeps the library's symbols out of the global namespace.
        m_library = dlopen(KESTRIN_WEB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << dlerror();
        m_register = Symbol<com::DllRegisterServerFn>(com::kDllRegisterServer);
        m_unregister = Symbol<com::DllUnregisterServerFn>(com::kDllUnregisterServer);
        m_getClass = Symbol<com::DllGetClassObjectFn>(com::kDllGetClassObject);
        m_canUnload = Symbol<com::DllCanUnloadNowFn>(com::kDllCanUnloadNow);
        ASSERT_TRUE(m_register && m_unregister && m_getClass && m_canUnload);
    }
    void TearDown() override { unsetenv("CAMSUITE_REGISTRY"); }
    template <class Fn>
    Fn Symbol(const char* name) {
        return reinterpret_cast<Fn>(dlsym(m_library, name));
    }

    testing_support::TempFolder m_dir;
    std::string m_registry;
    void* m_library = nullptr;
    com::DllRegisterServerFn m_register = nullptr;
    com::DllUnregisterServerFn m_unregister = nullptr;
    com::DllGetClassObjectFn m_getClass = nullptr;
    com::DllCanUnloadNowFn m_canUnload = nullptr;
};

TEST_F(ExportsTest, RegisterNamesTheLibraryItselfAndUnregisterRemovesIt) {
    ASSERT_EQ(m_register(), com::kSOk);
    com::RegistryFile reg(m_registry);
    ASSERT_TRUE(reg.Load());
    char real[PATH_MAX];
    // The library is expected to record its resolved absolute path, so the build path goes through
    // realpath before comparing.
    ASSERT_NE(realpath(KESTRIN_WEB_LIBRARY, real), nullptr);
    const auto clsid = com::ResolveClass(reg, m::kProgIdControl);
    ASSERT_TRUE(clsid);
    EXPECT_EQ(com::InprocServerPath(reg, *clsid), std::string(real));

    ASSERT_EQ(m_unregister(), com::kSOk);
    ASSERT_TRUE(reg.Load());
    EXPECT_FALSE(com::ResolveClass(reg, m::kProgIdControl));
    EXPECT_EQ(m_unregister(), com::kSelfRegETypeLib);
}

TEST_F(ExportsTest, ARegistryThatCannotBeReadOrWrittenIsAFailureAndStaysAsItWas) {
    // Malformed: refused, not overwritten.
    std::filesystem::create_directories(std::filesystem::path(m_registry).parent_path());
    { std::ofstream(m_registry) << "garbage without a key\n"; }
    // A file that does not parse is reported with the type library code and left byte for byte as
    // it was.
    EXPECT_EQ(m_register(), com::kSelfRegETypeLib);
    EXPECT_EQ(ReadAll(m_registry), "garbage without a key\n");

    // Its folder is a file: nothing can be written.
    const std::string blocked = m_registry + "/inner";
    // The registry path now sits under a regular file, so its folder cannot be created; any
    // failure code is accepted.
    setenv("CAMSUITE_REGISTRY", blocked.c_str(), 1);
    EXPECT_TRUE(com::Failed(m_register()));
}

TEST_F(ExportsTest, TheLibraryMayUnloadOnlyWithNoObjectAndNoLock) {
    // kSOk means the library may be unloaded and kSFalse that something still holds it.
    ASSERT_EQ(m_canUnload(), com::kSOk);
    com::ComPtr<com::IClassFactory> factory;
    ASSERT_EQ(m_getClass(&m::kClsidKestrinWeb, &com::kIidClassFactory, factory.PutVoid()),
              com::kSOk);
    EXPECT_EQ(m_canUnload(), com::kSOk);  // a factory alone does not hold the library

    com::ComPtr<com::IDispatch> control;
    ASSERT_EQ(factory->CreateInstance(nullptr, com::kIidDispatch, control.PutVoid()), com::kSOk);
    // A live control instance holds the library; releasing it lets it go again.
    EXPECT_EQ(m_canUnload(), com::kSFalse);
    control.Reset();
    EXPECT_EQ(m_canUnload(), com::kSOk);

    // LockServer(true) holds the library with no object alive until the matching
    // LockServer(false).
    ASSERT_EQ(factory->LockServer(true), com::kSOk);
    EXPECT_EQ(m_canUnload(), com::kSFalse);
    ASSERT_EQ(factory->LockServer(false), com::kSOk);
    EXPECT_EQ(m_canUnload(), com::kSOk);

    com::ComPtr<com::IClassFactory> page;
    ASSERT_EQ(m_getClass(&m::kClsidKestrinWebPropPage, &com::kIidClassFactory, page.PutVoid()),
              com::kSOk);
    com::ComPtr<com::IUnknown> pageObject;
    ASSERT_EQ(page->CreateInstance(nullptr, com::kIidUnknown, pageObject.PutVoid()), com::kSOk);
    EXPECT_EQ(m_canUnload(), com::kSFalse);
    pageObject.Reset();
    EXPECT_EQ(m_canUnload(), com::kSOk);

    com::ComPtr<com::IClassFactory> none;
    const com::Guid other{1, 2, 3, {}};
    EXPECT_EQ(m_getClass(&other, &com::kIidClassFactory, none.PutVoid()),
              com::kClassEClassNotAvailable);
    // A non-null outer unknown asks for aggregation, which the factory refuses; the unload check
    // that follows shows the failed call left no count behind.
    EXPECT_EQ(factory->CreateInstance(factory.Get(), com::kIidDispatch, control.PutVoid()),
              com::kClassENoAggregation);
    EXPECT_EQ(m_canUnload(), com::kSOk);
}

}  // namespace

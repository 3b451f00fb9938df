#include "control/module/class_factories.h"

#include "control/module/kestrin_web_ids.h"
#include "control/module/module_state.h"

namespace control::module {

namespace com = platform::com;
using com::HResult;

namespace {

VideoWindowFactory g_videoWindowFactory = nullptr;

// The empty property page: registered and listed, it offers no settings.
class CKestrin_WebPropPage final : public com::IUnknown {
public:
    static com::ComPtr<CKestrin_WebPropPage> Create() {
        // The reference count owns the object from here.
        return com::ComPtr<CKestrin_WebPropPage>::Adopt(new CKestrin_WebPropPage());
    }
    HResult QueryInterface(const com::Guid& iid, void** out) override {
        if (out == nullptr) {
            return com::kEPointer;
        }
        *out = nullptr;
        if (iid != com::kIidUnknown) {
            return com::kENoInterface;
        }
        *out = static_cast<com::IUnknown*>(this);
        AddRef();
        return com::kSOk;
    }
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override {
        const uint32_t left = --m_refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }

private:
    CKestrin_WebPropPage() { LockModule(); }
    ~CKestrin_WebPropPage() { UnlockModule(); }
    std::atomic<uint32_t> m_refs{1};
};

// Static factories: their references do not keep the library loaded, LockServer does.
class Factory final : public com::IClassFactory {
public:
    explicit Factory(bool control) : m_control(control) {}
    HResult QueryInterface(const com::Guid& iid, void** out) override {
        if (out == nullptr) {
            return com::kEPointer;
        }
        *out = nullptr;
        if (iid != com::kIidUnknown && iid != com::kIidClassFactory) {
            return com::kENoInterface;
        }
        *out = static_cast<com::IClassFactory*>(this);
        return com::kSOk;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    HResult CreateInstance(com::IUnknown* outer, const com::Guid& iid, void** out) override {
        if (out == nullptr) {
            return com::kEPointer;
        }
        *out = nullptr;
        if (outer != nullptr) {
            return com::kClassENoAggregation;
        }
        if (m_control) {
            ControlOptions options;
            options.makeWindow = g_videoWindowFactory;
            return CKestrin_WebCtrl::Create(options)->QueryInterface(iid, out);
        }
        return CKestrin_WebPropPage::Create()->QueryInterface(iid, out);
    }
    HResult LockServer(bool lock) override {
        lock ? LockModule() : UnlockModule();
        return com::kSOk;
    }

private:
    bool m_control;
};

Factory g_controlFactory(true);
Factory g_pageFactory(false);

}  // namespace

com::IClassFactory* FactoryFor(const com::Guid& clsid) {
    if (clsid == kClsidKestrinWeb) {
        return &g_controlFactory;
    }
    if (clsid == kClsidKestrinWebPropPage) {
        return &g_pageFactory;
    }
    return nullptr;
}

HResult GetClassObject(const com::Guid& clsid, const com::Guid& iid, void** out) {
    if (out == nullptr) {
        return com::kEPointer;
    }
    *out = nullptr;
    com::IClassFactory* factory = FactoryFor(clsid);
    if (factory == nullptr) {
        return com::kClassEClassNotAvailable;
    }
    return factory->QueryInterface(iid, out);
}

HResult CanUnloadNow() {
    return ModuleLocks() == 0 ? com::kSOk : com::kSFalse;
}

void SetVideoWindowFactory(VideoWindowFactory factory) {
    g_videoWindowFactory = factory;
}

}  // namespace control::module

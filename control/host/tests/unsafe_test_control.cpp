// A control library for the host's tests whose control offers a script interface but never
// declares itself safe for scripting.
#include "platform/com/dispatch.h"
#include "platform/com/module_exports.h"

namespace com = platform::com;

namespace {

class UnsafeControl final : public com::IDispatch {
public:
    com::HResult QueryInterface(const com::Guid& iid, void** out) override {
        if (out == nullptr) {
            return com::kEPointer;
        }
        *out = nullptr;
        if (iid != com::kIidUnknown && iid != com::kIidDispatch) {
            return com::kENoInterface;
        }
        *out = static_cast<com::IDispatch*>(this);
        return com::kSOk;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    const com::InterfaceInfo* GetTypeInfo() override { return nullptr; }
    com::HResult GetIDsOfNames(std::u16string_view, com::DispId* id) override {
        *id = 1;
        return com::kSOk;
    }
    com::HResult Invoke(com::DispId, uint16_t, std::span<const com::Variant>, com::Variant*,
                        com::ExcepInfo*, uint32_t*) override {
        return com::kSOk;
    }
};

class Factory final : public com::IClassFactory {
public:
    com::HResult QueryInterface(const com::Guid& iid, void** out) override {
        *out = static_cast<com::IClassFactory*>(this);
        return iid == com::kIidClassFactory || iid == com::kIidUnknown ? com::kSOk
                                                                       : com::kENoInterface;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    com::HResult CreateInstance(com::IUnknown*, const com::Guid& iid, void** out) override {
        return m_control.QueryInterface(iid, out);
    }
    com::HResult LockServer(bool) override { return com::kSOk; }

private:
    UnsafeControl m_control;
};

Factory g_factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) com::HResult DllGetClassObject(
    const com::Guid*, const com::Guid* iid, void** out) {
    return g_factory.QueryInterface(*iid, out);
}

extern "C" __attribute__((visibility("default"))) com::HResult DllCanUnloadNow() {
    return com::kSFalse;
}

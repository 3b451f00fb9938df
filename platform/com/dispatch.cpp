/*
 * Looks members of a type description up by id or by name and runs dispatch calls through that
 * description. InvokeByTable finds the member and rejects wrong flags or argument counts. It then
 * converts every argument to its parameter kind before calling the handler. Any exception is
 * turned into a result code.
 */
#include "platform/com/dispatch.h"

#include <new>

namespace platform::com {

namespace {

// Only ASCII capitals are folded; every other character compares as it is.
char16_t Lower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? c - u'A' + u'a' : c;
}

bool SameName(std::u16string_view a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // The byte is cast to unsigned char first, so bytes above 127 don't become negative when
        // widened; such bytes match only the identical code unit.
        if (Lower(a[i]) != Lower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

const FuncDesc* InterfaceInfo::FindById(DispId id) const {
    for (const auto& f : funcs) {
        if (f.id == id) {
            return &f;
        }
    }
    return nullptr;
}

const FuncDesc* InterfaceInfo::FindByName(std::u16string_view name) const {
    for (const auto& f : funcs) {
        if (SameName(name, f.name)) {
            return &f;
        }
    }
    return nullptr;
}

HResult LookUpName(const InterfaceInfo& info, std::u16string_view name, DispId* id) {
    if (id == nullptr) {
        return kEPointer;
    }
    const FuncDesc* f = info.FindByName(name);
    *id = f ? f->id : kDispIdUnknown;
    return f ? kSOk : kDispEUnknownName;
}

HResult InvokeByTable(const InterfaceInfo& info, DispId id, uint16_t flags,
                      std::span<const Variant> args, Variant* result, uint32_t* argError,
                      const DispatchHandler& handler) {
    const FuncDesc* f = info.FindById(id);
    // Either the method bit or the property-get bit must be set; a put-only call (flags 4) finds
    // nothing.
    if (f == nullptr || (flags & (kDispatchMethod | kDispatchPropertyGet)) == 0) {
        return kDispEMemberNotFound;
    }
    if (args.size() != f->params.size()) {
        return kDispEBadParamCount;
    }
    // No exception may leave a dispatch call: the caller is another library or a script engine.
    try {
        std::vector<Variant> converted(args.size());
        for (size_t i = 0; i < args.size(); ++i) {
            const HResult r = ChangeType(args[i], f->params[i].type, &converted[i]);
            if (Failed(r)) {
                if (argError) {
                    *argError = static_cast<uint32_t>(i);
                }
                return r;
            }
        }
        Variant local;
        const HResult r = handler(*f, converted, &local);
        // The handler writes into a local, so the caller's result stays untouched when the handler
        // fails.
        if (Succeeded(r) && result) {
            *result = std::move(local);
        }
        return r;
    } catch (const std::bad_alloc&) {
        return kEOutOfMemory;
    } catch (...) {
        return kEUnexpected;
    }
}

}  // namespace platform::com

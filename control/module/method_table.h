#pragma once
// A row per script method: its dispatch id and name, its arguments and result as the page's script
// sees them, what it answers while the control has no video window, and the member that does the
// work, on the control or on its video window. A row is checked against its member's signature
// when it is compiled, so the type information the page sees and the call that is made cannot
// disagree.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com/dispatch.h"
#include "platform/com/variant.h"

namespace control::module {

class CKestrin_WebCtrl;
class VideoWindow;

namespace method_table {

using platform::com::DispId;
using platform::com::Variant;
using platform::com::VarType;

inline constexpr size_t kMaxParams = 8;

struct Param {
    VarType type = VarType::kEmpty;
    std::string_view name;
};

// Arguments by the page's names for their kinds.
constexpr Param Long(std::string_view name) {
    return {VarType::kI4, name};
}
constexpr Param Bool(std::string_view name) {
    return {VarType::kBool, name};
}
constexpr Param Text(std::string_view name) {
    return {VarType::kBstr, name};
}

// Results.
inline constexpr VarType kNoResult = VarType::kEmpty;
inline constexpr VarType kLong = VarType::kI4;
inline constexpr VarType kBool = VarType::kBool;
inline constexpr VarType kText = VarType::kBstr;

// While the control has no video window a method does nothing and answers: a long result the
// number given (0 unless said), a BOOL result false, a text result the empty text. A member of
// the control itself may run all the same.
struct WithoutWindow {
    int32_t answer = 0;
    bool runs = false;
};
constexpr WithoutWindow Answers(int32_t answer) {
    return {answer, false};
}
inline constexpr WithoutWindow kRunsWithoutWindow{0, true};

enum class Owner { kControl, kWindow };

using Call = void (*)(CKestrin_WebCtrl& control, VideoWindow* window, std::span<const Variant> args,
                      Variant* result);

struct MethodRow {
    DispId id = 0;
    std::string_view name;
    std::array<Param, kMaxParams> params{};
    size_t paramCount = 0;
    VarType result = kNoResult;
    WithoutWindow withoutWindow;
    Owner owner = Owner::kWindow;
    // Calls the member with arguments already converted to the parameters' kinds and stores its
    // result; window is null only for a row that runs without one.
    Call call = nullptr;

    constexpr std::span<const Param> Params() const { return {params.data(), paramCount}; }
    Variant NoWindowAnswer() const {
        switch (result) {
            case VarType::kI4:
                return Variant::I4(withoutWindow.answer);
            case VarType::kBool:
                return Variant::Bool(false);
            case VarType::kBstr:
                return Variant::Bstr({});
            default:
                return {};
        }
    }
};

namespace detail {

template <class T>
struct Kind {
    static constexpr bool kSupported = false;
    static constexpr VarType kType = VarType::kNull;
};
template <>
struct Kind<void> {
    static constexpr bool kSupported = true;
    static constexpr VarType kType = VarType::kEmpty;
};
template <>
struct Kind<int32_t> {
    static constexpr bool kSupported = true;
    static constexpr VarType kType = VarType::kI4;
};
template <>
struct Kind<bool> {
    static constexpr bool kSupported = true;
    static constexpr VarType kType = VarType::kBool;
};
template <>
struct Kind<std::u16string> {
    static constexpr bool kSupported = true;
    static constexpr VarType kType = VarType::kBstr;
};

template <class M>
struct MemberOf;
template <class C, class R, class... A>
struct MemberOf<R (C::*)(A...)> {
    using Class = C;
    using Result = R;
    using Args = std::tuple<std::remove_cvref_t<A>...>;
    static constexpr size_t kArity = sizeof...(A);
    static constexpr std::array<VarType, sizeof...(A)> kArgKinds{
        Kind<std::remove_cvref_t<A>>::kType...};
    static_assert((Kind<std::remove_cvref_t<A>>::kSupported && ...),
                  "a script argument is a long (int32_t), a BOOL (bool) or text (std::u16string)");
};
template <class C, class R, class... A>
struct MemberOf<R (C::*)(A...) const> : MemberOf<R (C::*)(A...)> {};

// What the page gets back: the member's result, or what Convert makes of it.
template <auto M, auto Convert>
struct ScriptResult {
    using Type = typename MemberOf<decltype(M)>::Result;
};
template <auto M, auto Convert>
requires(!std::is_null_pointer_v<decltype(Convert)>) struct ScriptResult<M, Convert> {
    using Type = std::invoke_result_t<decltype(Convert), typename MemberOf<decltype(M)>::Result>;
};

template <class T>
decltype(auto) ArgAs(const Variant& v) {
    if constexpr (std::is_same_v<T, int32_t>) {
        return v.AsI4();
    } else if constexpr (std::is_same_v<T, bool>) {
        return v.AsBool();
    } else {
        return v.AsBstr();
    }
}

template <class T>
Variant AsVariant(T value) {
    if constexpr (std::is_same_v<T, int32_t>) {
        return Variant::I4(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return Variant::Bool(value);
    } else {
        return Variant::Bstr(std::move(value));
    }
}

template <class C>
C& Target(CKestrin_WebCtrl& control, VideoWindow* window) {
    if constexpr (std::is_same_v<C, CKestrin_WebCtrl>) {
        (void)window;
        return control;
    } else {
        (void)control;
        return *window;
    }
}

template <auto M, auto Convert>
void CallMember(CKestrin_WebCtrl& control, VideoWindow* window, std::span<const Variant> args,
                Variant* result) {
    using Member = MemberOf<decltype(M)>;
    auto& target = Target<typename Member::Class>(control, window);
    [&]<size_t... I>(std::index_sequence<I...>) {
        if constexpr (std::is_void_v<typename Member::Result>) {
            (target.*M)(ArgAs<std::tuple_element_t<I, typename Member::Args>>(args[I])...);
        } else if constexpr (std::is_null_pointer_v<decltype(Convert)>) {
            *result = AsVariant(
                (target.*M)(ArgAs<std::tuple_element_t<I, typename Member::Args>>(args[I])...));
        } else {
            *result = AsVariant(Convert(
                (target.*M)(ArgAs<std::tuple_element_t<I, typename Member::Args>>(args[I])...)));
        }
    }
    (std::make_index_sequence<Member::kArity>{});
}

}  // namespace detail

// A row for member M; Convert, when given, turns the member's result into the page's. A row that
// does not match its member fails to compile at the throw that names the mismatch.
template <auto M, auto Convert = nullptr>
consteval MethodRow Method(DispId id, std::string_view name, VarType result,
                           std::initializer_list<Param> params, WithoutWindow withoutWindow = {}) {
    using Member = detail::MemberOf<decltype(M)>;
    using Class = typename Member::Class;
    static_assert(std::is_same_v<Class, CKestrin_WebCtrl> || std::is_same_v<Class, VideoWindow>,
                  "the member is the control's or its video window's");
    using Returned = typename detail::ScriptResult<M, Convert>::Type;
    static_assert(detail::Kind<Returned>::kSupported,
                  "a script result is nothing, a long, a BOOL or text");
    if (params.size() != Member::kArity) {
        throw "the row names as many arguments as its member takes";
    }
    if (params.size() > kMaxParams) {
        throw "more arguments than a row holds";
    }
    MethodRow row;
    row.id = id;
    row.name = name;
    for (const Param& p : params) {
        if (p.type != Member::kArgKinds[row.paramCount]) {
            throw "an argument's kind differs from its member's parameter";
        }
        if (p.name.empty()) {
            throw "every argument has a name";
        }
        row.params[row.paramCount++] = p;
    }
    if (result != detail::Kind<Returned>::kType) {
        throw "the result's kind differs from what its member returns";
    }
    if (withoutWindow.answer != 0 && result != kLong) {
        throw "only a long result answers a number without a window";
    }
    row.owner = std::is_same_v<Class, CKestrin_WebCtrl> ? Owner::kControl : Owner::kWindow;
    if (withoutWindow.runs && row.owner != Owner::kControl) {
        throw "only a member of the control runs without a window";
    }
    row.result = result;
    row.withoutWindow = withoutWindow;
    row.call = &detail::CallMember<M, Convert>;
    return row;
}

// The checks a table of rows passes (each false names a fault).
constexpr bool IdsUnique(std::span<const MethodRow> rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
        for (size_t j = i + 1; j < rows.size(); ++j) {
            if (rows[i].id == rows[j].id) {
                return false;
            }
        }
    }
    return true;
}

// Script looks names up in any case.
constexpr bool NamesUnique(std::span<const MethodRow> rows) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    const auto same = [&](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (size_t k = 0; k < a.size(); ++k) {
            if (lower(a[k]) != lower(b[k])) {
                return false;
            }
        }
        return true;
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        for (size_t j = i + 1; j < rows.size(); ++j) {
            if (same(rows[i].name, rows[j].name)) {
                return false;
            }
        }
    }
    return true;
}

// The methods' own ids run 1, 2, 3... in the rows' order; only the stock ids (below 1) stand
// apart. Nothing is missing and nothing is out of place.
constexpr bool NumberedInOrder(std::span<const MethodRow> rows) {
    DispId next = 1;
    for (const MethodRow& row : rows) {
        if (row.id >= 1 && row.id != next++) {
            return false;
        }
    }
    return true;
}

constexpr bool HasId(std::span<const MethodRow> rows, DispId id) {
    for (const MethodRow& row : rows) {
        if (row.id == id) {
            return true;
        }
    }
    return false;
}

constexpr const MethodRow* FindIn(std::span<const MethodRow> rows, DispId id) {
    for (const MethodRow& row : rows) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace method_table

}  // namespace control::module

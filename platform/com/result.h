/*
 * Result codes share one signed 32-bit type: zero and positive values mean success, negative
 * values mean failure. Succeeded and Failed therefore test only the sign.
 */
#pragma once
// Result codes of the COM-like layer: negative is failure. Values of our own choosing where the
// callers only compare them; the self-registration codes are the control's documented results.
#include <cstdint>

namespace platform::com {

using HResult = int32_t;

constexpr HResult MakeFailure(uint32_t code) {
    // Codes are written as unsigned hex; a value with the top bit set wraps to a negative int32_t,
    // so 0x80004001 becomes -2147467263.
    return static_cast<HResult>(code);
}
constexpr bool Succeeded(HResult r) {
    return r >= 0;
}
constexpr bool Failed(HResult r) {
    return r < 0;
}

constexpr HResult kSOk = 0;
// kSFalse is 1, so it passes Succeeded although it is not kSOk; a caller that needs plain success
// must compare with kSOk.
constexpr HResult kSFalse = 1;
constexpr HResult kENotImpl = MakeFailure(0x80004001);
constexpr HResult kENoInterface = MakeFailure(0x80004002);
constexpr HResult kEPointer = MakeFailure(0x80004003);
constexpr HResult kEFail = MakeFailure(0x80004005);
constexpr HResult kEUnexpected = MakeFailure(0x8000FFFF);
constexpr HResult kEOutOfMemory = MakeFailure(0x8007000E);
constexpr HResult kEInvalidArg = MakeFailure(0x80070057);
constexpr HResult kClassENoAggregation = MakeFailure(0x80040110);
constexpr HResult kClassEClassNotAvailable = MakeFailure(0x80040111);
constexpr HResult kDispEUnknownName = MakeFailure(0x80020006);
constexpr HResult kDispEMemberNotFound = MakeFailure(0x80020003);
constexpr HResult kDispEBadParamCount = MakeFailure(0x8002000E);
constexpr HResult kDispETypeMismatch = MakeFailure(0x80020005);
constexpr HResult kDispEOverflow = MakeFailure(0x8002000A);
constexpr HResult kDispEException = MakeFailure(0x80020009);
constexpr HResult kConnectENoConnection = MakeFailure(0x80040200);
constexpr HResult kConnectECannotConnect = MakeFailure(0x80040202);
constexpr HResult kSelfRegETypeLib = MakeFailure(0x80040200);
constexpr HResult kSelfRegEClass = MakeFailure(0x80040201);

}  // namespace platform::com

#include "streaming/common/records.h"

namespace streaming {

bool CallbackPresent(const cb_struct& record) {
    return record.fn1 != nullptr || record.reserved1 != 0 || record.fn2 != nullptr ||
           record.reserved2 != 0;
}

void InvokeCallback(const cb_struct& record, const StreamFrameInfo& info,
                    const StreamFrameArgs& args) {
    if (!CallbackPresent(record)) {
        return;
    }
    // The callee gets its own copies: the records live on our stack for the call only.
    StreamFrameInfo infoCopy = info;
    StreamFrameArgs argsCopy = args;
    if (record.fn1 != nullptr) {
        record.fn1(record.user, &infoCopy, &argsCopy);
    } else if (record.fn2 != nullptr && (record.a != 0 || record.b != 0)) {
        record.fn2(record.user, record.a, record.b, &infoCopy, &argsCopy);
    }
}

}  // namespace streaming

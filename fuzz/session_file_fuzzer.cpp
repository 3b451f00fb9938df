// Session list and session files as a user, another program or a failing disk may leave them:
// the readers either refuse the bytes or return values that, written back out, read back the
// same, so a load and a save never change a session nobody edited. (A value with a carriage
// return in it loads, but is never written.)
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "viewer/core/session_file.h"

namespace {

using namespace viewer;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const IndexText index = ParseSessionIndex(bytes);
    if (index.problem) {
        Check(index.names.empty());
    } else {
        for (const std::string& name : index.names) {
            Check(!name.empty() && name.find(':') == std::string::npos &&
                  name.find('\n') == std::string::npos);
            (void)SessionNameProblem(name);
        }
        Check(ParseSessionIndex(FormatSessionIndex(index.names)).names == index.names);
    }

    _SESSION_INFO session{"fuzz", "h", "u", "p", "stream1", 0, 554};
    const _SESSION_INFO before = session;
    if (ParseSessionFile(bytes, session)) {
        Check(session == before);
        return 0;
    }
    bool writable = true;
    for (const std::string* value :
         {&session.host, &session.user, &session.password, &session.option}) {
        Check(value->find('\n') == std::string::npos && value->find('\0') == std::string::npos);
        writable = writable && !SessionValueProblem(*value);
    }
    if (!writable) {
        return 0;
    }
    _SESSION_INFO again{"fuzz", "", "", "", "", 0, 0};
    Check(!ParseSessionFile(FormatSessionFile(session), again));
    Check(again == session);
    (void)DecimalValue(bytes);
    return 0;
}

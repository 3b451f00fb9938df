// Under AddressSanitizer the web engine's own mismatched new/delete pairs and its process-lifetime
// allocations would end every run; they are the engine's, not ours. Qt's global thread pool (the
// painter's threaded image drawing) also keeps its threads' objects until after the leak check.
// The options are unused in other builds, and the leak check does nothing there.
#include "control/host/leak_check.h"

#if defined(__SANITIZE_ADDRESS__)
#define HOST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_LEAK_CHECK 1
#endif
#endif
#ifdef HOST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include <QCoreApplication>
#include <QEvent>

void control::host::CheckLeaksNow() {
    // What the last page left for later deletion goes first: it is ours to free.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
#ifdef HOST_LEAK_CHECK
    __lsan_do_leak_check();
#endif
}

extern "C" {
__attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "new_delete_type_mismatch=0:fast_unwind_on_malloc=0";
}
__attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore\nleak:libQt6Quick\nleak:libQt6Qml\nleak:libfontconfig\nleak:"
           "libdbus-1.so\nleak:QThreadPoolPrivate::startThread\n";
}
}

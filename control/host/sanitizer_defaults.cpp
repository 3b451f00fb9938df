// Under AddressSanitizer the web engine's own mismatched new/delete pairs and its process-lifetime
// allocations would end every run; they are the engine's, not ours. Qt's global thread pool (the
// painter's threaded image drawing) also keeps its threads' objects until after the leak check.
// The runtime's tracking of thread-local blocks of modules loaded at run time stays off: it takes
// any such block that lies 16 bytes into a page for one with an old glibc's header and reads a
// length from the 16 bytes before it, so with the engine's many threads and plugins a run now and
// then ends at exit in "Tracer caught signal 11 ... LeakSanitizer has encountered a fatal error".
// The blocks are heap blocks the thread's own records point to, so the check still reaches what
// they hold. Unused in other builds.
extern "C" {
__attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "new_delete_type_mismatch=0:fast_unwind_on_malloc=0:intercept_tls_get_addr=0";
}
__attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore\nleak:libQt6Quick\nleak:libQt6Qml\nleak:libfontconfig\nleak:"
           "libdbus-1.so\nleak:QThreadPoolPrivate::startThread\n";
}
}

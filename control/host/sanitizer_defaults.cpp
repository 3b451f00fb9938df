// Under AddressSanitizer the web engine's own mismatched new/delete pairs and its process-lifetime
// allocations would end every run; they are the engine's, not ours. Qt's global thread pool (the
// painter's threaded image drawing) also keeps its threads' objects until after the leak check.
// Unused in other builds.
extern "C" {
__attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "new_delete_type_mismatch=0:fast_unwind_on_malloc=0";
}
__attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore\nleak:libQt6Quick\nleak:libQt6Qml\nleak:libfontconfig\nleak:"
           "libdbus-1.so\nleak:QThreadPoolPrivate::startThread\n";
}
}

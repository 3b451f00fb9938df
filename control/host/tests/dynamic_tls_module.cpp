// A module loaded at run time with a thread-local block of its own, as the web engine's plugins
// and the control have: each thread that touches it gets the block from the heap.
extern "C" __attribute__((visibility("default"))) void* TouchThreadBlock() {
    static thread_local char block[24];
    block[0] = 1;
    return block;
}

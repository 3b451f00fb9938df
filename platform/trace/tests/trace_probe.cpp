// A program that traces two lines and then says it is done, for the tests of what CAM_TRACE
// names: each run starts with a sink of its own.
#include "platform/trace/notepad_trace.h"

int main() {
    platform::NotepadTrace("probe trace %d\n", 1);
    platform::NotepadTrace("probe trace %d\n", 2);
    platform::ConsoleLine("probe done\n");
    return 0;
}

// The allocator of every agent process: jemalloc, linked into the host
// program. After a burst of thousands of proxy connections glibc's
// per-thread arenas kept most of the freed memory, in pages that one live
// block pins, so the process stayed well above its idle size; jemalloc's
// background threads give back what has stayed unused for ten seconds
// (dirty pages straight back, none kept "muzzy"). A shorter delay gives
// memory back in the middle of a burst, and the page-table flushes of each
// return interrupt every thread of the process. Its own bookkeeping moves
// to huge pages once it has grown: in 4 KiB pages, each fresh one was read
// before it was written, and each such first write flushed every core's
// page tables too, a tenth of the proxy's time during a burst of
// connections. jemalloc reads this setting at its first allocation.
#include <cstddef>

extern "C" {
__attribute__((visibility("default"))) const char* malloc_conf =
    "background_thread:true,dirty_decay_ms:10000,muzzy_decay_ms:0,metadata_thp:auto";

// Referenced so that a linker dropping unused libraries keeps jemalloc.
int mallctl(const char* name, void* old_value, size_t* old_length, void* new_value,
            size_t new_length);
__attribute__((used)) static int (*const kJemallocControl)(const char*, void*, size_t*, void*,
                                                           size_t) = mallctl;
}

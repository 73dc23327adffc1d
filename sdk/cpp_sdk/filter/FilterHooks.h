// Hooks of the pattern library (anonymiser, automaton, Boyer-Moore).
//
// None of the three layers calls the system allocator or a logger itself:
// the embedding program installs a table of four hooks once, before any
// thread uses the library. `filter_set_hooks` also wires the automaton and
// the Boyer-Moore functions to the filter layer's counted allocator, so that
// every allocation of the library is zero-filled and counted and
// `filter_mem_check` can tell whether all of it was given back.
#pragma once

#include <cstdarg>
#include <cstddef>

// Log hooks receive a printf-style format and its argument list.
typedef int (*filter_log_fn)(const char* format, va_list args);
typedef void* (*filter_alloc_fn)(size_t size);
typedef void (*filter_free_fn)(void* ptr);

struct filter_hooks {
  filter_log_fn log_error;
  filter_log_fn log_info;
  filter_alloc_fn alloc;
  filter_free_fn free;
};

// Installs `hooks` (null: clears them) and wires the other two layers:
// Boyer-Moore gets (filter_mem_calloc, filter_mem_free), the automaton gets
// (hooks' error log, hooks' info log, filter_mem_calloc, filter_mem_free).
void filter_set_hooks(const filter_hooks* hooks);

// The hook's result, 0 when no hook is installed.
int filter_log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
int filter_log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Null without an alloc hook or for size 0; otherwise counts one allocation.
void* filter_mem_alloc(size_t size);
// `filter_mem_alloc`, zero-filled.
void* filter_mem_calloc(size_t size);
// Counts one release and calls the free hook (null pointer: nothing).
void filter_mem_free(void* ptr);
// 0 when allocations and releases balance, else -1 with the leak line; both
// counters start again from 0 either way.
int filter_mem_check();

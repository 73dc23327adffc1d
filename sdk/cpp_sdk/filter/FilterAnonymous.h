// Log anonymiser: masks the password values of command lines.
//
// Twenty switch patterns (mysql's -p, /p, -password, /pwd, a quoted value in
// front of /user: and their variants) are compiled into one case-insensitive
// automaton; one handler per pattern decides from the text around a hit
// whether a value follows and where it ends, and the value is replaced by a
// single "*". The output therefore never grows beyond the input.
//
// The embedding program installs the filter hooks (`filter_set_hooks`) and
// then calls `filter_anonymous_init` once, before any thread masks a text.
#pragma once

// Builds the anonymiser's automaton: 0, or -1 (with a log line). A second
// call keeps the automaton already built.
int filter_anonymous_init();
// Masks `src` (NUL-terminated, `length` bytes) into `out`, which should hold
// length + 1 bytes; the output is always NUL-terminated and never longer than
// `capacity` - 1. 0, or -1 when the anonymiser is not initialised (then
// `out` is left untouched and "[FILTER] anonymous not inited." is logged).
int filter_anonymous(char* out, int capacity, const char* src, int length);
// Frees the automaton. No call of `filter_anonymous` may be under way.
void filter_anonymous_exit();

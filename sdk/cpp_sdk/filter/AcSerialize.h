// Flat serialised form of a compiled automaton, and its consistency check.
//
// The form is one little-endian buffer: the 64-byte header, the transition
// cells, the state records, the pattern area and the pattern arrays, each
// part starting at a multiple of 8 and every pointer replaced by its offset
// from the start of the buffer. `ac_dfa_deserialize` turns such a buffer into
// a searchable automaton in place; its owner frees it as one block and never
// hands it to `ac_dfa_close`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/AcDfa.h"

// Total bytes of the serialised form (0 for null or an automaton not compiled).
size_t ac_dfa_serialized_size(const ac_dfa* dfa);
// Bytes written, or 0 when the automaton does not fit into `size` bytes.
uint32_t ac_dfa_serialize(const ac_dfa* dfa, void* buffer, uint32_t size);
// 0 when the buffer (8-byte aligned) holds a consistent automaton, which it
// then is (`static_cast<ac_dfa*>(buffer)`); -1 otherwise, and the buffer must
// be discarded. Nothing outside [buffer, buffer + size) is ever read.
int ac_dfa_deserialize(void* buffer, size_t size);
// Logs the automaton's counts and checks every state's links: 1 when all are
// valid, else 0 with a line on the first bad one.
int ac_dfa_dump(const ac_dfa* dfa);

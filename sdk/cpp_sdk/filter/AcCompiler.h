// Build-time side of the automaton: the pattern pool, the trie with its
// compact transitions and banded cells, and the failure links. Internal to
// the filter library; `ac_dfa_compile` turns the result into states.
#pragma once

#include <cstdint>

#include "filter/AcDfa.h"

// Patterns, trie nodes and transition bands are carved out of 32 KiB blocks.
constexpr size_t kAcBlockSize = 32 * 1024;
constexpr uint32_t kAcNodesPerBlock = 372;
constexpr uint32_t kAcCellsPerBandBlock = 8180;
// A pool record takes 16 + len + 1 bytes rounded up to 8 of a block's 32760.
constexpr int kAcMaxPatternLength = 32743;

// An entry of the pattern list or of a node's output list.
struct AcPatternRef {
  AcPatternRef* next;
  ac_pattern* pattern;
};

struct AcBandBlock;

// A trie node. Up to three transitions are kept explicitly (bytes ascending);
// from the fourth on they live in a band: one target per byte low..high, 0
// meaning none (node 0, the root, is never a target).
struct AcNode {
  uint32_t* band;
  AcBandBlock* band_block;
  AcNode* band_prev;  // the nodes whose bands live in the same block
  AcNode* band_next;
  AcPatternRef* out_head;
  AcPatternRef* out_tail;
  uint32_t out_count;
  uint32_t fail;
  uint32_t target[3];
  uint16_t n_trans;
  uint8_t byte[3];
  uint8_t low;   // lowest byte with a transition
  uint8_t high;  // highest byte with a transition
};

struct AcCompiler;

AcCompiler* ac_compiler_new();
void ac_compiler_free(AcCompiler* compiler);

// Copies a pattern into the pool and appends it to the pattern list.
int ac_compiler_add_pattern(AcCompiler* compiler, const void* bytes, int len, uint64_t id,
                            int nocase);
int64_t ac_compiler_total_bytes(const AcCompiler* compiler);
uint32_t ac_compiler_pattern_count(const AcCompiler* compiler);
// The pattern list in the order added; `ac_dfa_compile` repoints each entry
// at the pattern's copy in the automaton's pattern area.
AcPatternRef* ac_compiler_patterns(AcCompiler* compiler);
// A failed compilation leaves the compiler unusable.
bool ac_compiler_failed(const AcCompiler* compiler);
void ac_compiler_set_failed(AcCompiler* compiler);

// Makes the node array (room for total bytes + 1 nodes) and the root.
int ac_compiler_start_trie(AcCompiler* compiler);
// Walks / extends the trie along the pattern's folded bytes and appends the
// pattern to the last node's outputs; an empty pattern fails.
int ac_compiler_insert(AcCompiler* compiler, ac_pattern* pattern);
// Failure links and output lists, breadth first. Afterwards
// `ac_compiler_bfs_order` lists every node but the root in that order.
int ac_compiler_link(AcCompiler* compiler);

uint32_t ac_compiler_node_count(const AcCompiler* compiler);
const AcNode* ac_compiler_node(const AcCompiler* compiler, uint32_t index);
const uint32_t* ac_compiler_bfs_order(const AcCompiler* compiler);

// Target of `node` on folded byte `b`, 0 when none.
uint32_t ac_node_target(const AcNode* node, uint8_t b);

// Calls fn(byte, target) for each transition of `node`, bytes ascending.
template <typename Fn>
void ac_node_for_each(const AcNode* node, Fn&& fn) {
  if (node->n_trans <= 3) {
    for (int i = 0; i < node->n_trans; ++i) fn(node->byte[i], node->target[i]);
    return;
  }
  for (int b = node->low; b <= node->high; ++b) {
    uint32_t target = node->band[b - node->low];
    if (target) fn(static_cast<uint8_t>(b), target);
  }
}

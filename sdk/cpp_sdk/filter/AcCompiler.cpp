#include "filter/AcCompiler.h"

#include <cstring>

namespace {

inline size_t RoundUp8(size_t value) { return (value + 7) & ~size_t{7}; }

// Pattern pool block: a leading next pointer, then 32760 bytes of records.
struct AcPoolBlock {
  AcPoolBlock* next;
  uint8_t bytes[kAcBlockSize - sizeof(AcPoolBlock*)];
};
static_assert(sizeof(AcPoolBlock) == kAcBlockSize);

// List entries (pattern list and output lists), cut from 32 KiB blocks.
struct AcRefBlock {
  AcRefBlock* next;
  uint32_t used;
  AcPatternRef refs[(kAcBlockSize - 16) / sizeof(AcPatternRef)];
};
static_assert(sizeof(AcRefBlock) <= kAcBlockSize);

struct AcNodeBlock {
  AcNodeBlock* next;
  uint32_t used;
  AcNode nodes[kAcNodesPerBlock];
};
static_assert(sizeof(AcNodeBlock) <= kAcBlockSize);

}  // namespace

// A block of band cells. New bands are cut at the high-water mark of the
// current block; cells a band leaves behind count as free until the block is
// compacted (its live bands moved to the current block) and released.
struct AcBandBlock {
  AcBandBlock* prev;
  AcBandBlock* next;
  AcNode* nodes;         // nodes whose bands live here
  AcBandBlock* pending;  // next block waiting for the compaction check
  uint32_t capacity;
  uint32_t free_cells;
  uint32_t high_water;
  uint32_t is_pending;
  uint32_t cells[kAcCellsPerBandBlock];
};
static_assert(sizeof(AcBandBlock) == kAcBlockSize);

struct AcCompiler {
  int64_t total_bytes;
  uint32_t node_count;
  uint32_t pattern_count;
  uint32_t pool_blocks;
  bool failed;

  AcPoolBlock* pool;  // newest block first
  uint32_t pool_used;

  AcPatternRef* patterns_head;
  AcPatternRef* patterns_tail;
  AcRefBlock* refs;  // newest block first

  AcNode** nodes;
  uint32_t node_capacity;
  AcNodeBlock* node_blocks;  // newest block first

  AcBandBlock* bands;         // every band block
  AcBandBlock* band_current;
  AcBandBlock* band_pending;  // blocks waiting for the compaction check
  bool compacting;

  uint32_t* queue;  // breadth-first order of the non-root nodes
};

namespace {

AcPatternRef* NewRef(AcCompiler* c, ac_pattern* pattern) {
  constexpr uint32_t kRefsPerBlock = sizeof(AcRefBlock::refs) / sizeof(AcPatternRef);
  if (!c->refs || c->refs->used == kRefsPerBlock) {
    auto* block = static_cast<AcRefBlock*>(ac_mem_calloc(1, kAcBlockSize));
    if (!block) return nullptr;
    block->next = c->refs;
    c->refs = block;
  }
  AcPatternRef* ref = &c->refs->refs[c->refs->used++];
  ref->next = nullptr;
  ref->pattern = pattern;
  return ref;
}

int AppendOutput(AcCompiler* c, AcNode* node, ac_pattern* pattern) {
  AcPatternRef* ref = NewRef(c, pattern);
  if (!ref) return -1;
  if (node->out_tail) {
    node->out_tail->next = ref;
  } else {
    node->out_head = ref;
  }
  node->out_tail = ref;
  ++node->out_count;
  return 0;
}

uint32_t NewNode(AcCompiler* c) {
  if (c->node_count >= c->node_capacity) return 0;
  if (!c->node_blocks || c->node_blocks->used == kAcNodesPerBlock) {
    auto* block = static_cast<AcNodeBlock*>(ac_mem_calloc(1, kAcBlockSize));
    if (!block) return 0;
    block->next = c->node_blocks;
    c->node_blocks = block;
  }
  c->nodes[c->node_count] = &c->node_blocks->nodes[c->node_blocks->used++];
  return c->node_count++;
}

// --- Band cells --------------------------------------------------------------

inline uint32_t BandLength(const AcNode* node) { return node->high - node->low + 1u; }

void LinkBandNode(AcBandBlock* block, AcNode* node) {
  node->band_block = block;
  node->band_prev = nullptr;
  node->band_next = block->nodes;
  if (block->nodes) block->nodes->band_prev = node;
  block->nodes = node;
}

void UnlinkBandNode(AcNode* node) {
  AcBandBlock* block = node->band_block;
  if (node->band_prev) {
    node->band_prev->band_next = node->band_next;
  } else {
    block->nodes = node->band_next;
  }
  if (node->band_next) node->band_next->band_prev = node->band_prev;
  node->band_block = nullptr;
  node->band_prev = node->band_next = nullptr;
}

void QueueCompactionCheck(AcCompiler* c, AcBandBlock* block) {
  if (block->is_pending) return;
  block->is_pending = 1;
  block->pending = c->band_pending;
  c->band_pending = block;
}

// `count` zeroed cells from the current block, starting a new current block
// when it has no room; the replaced block is queued for the compaction check.
uint32_t* CutBand(AcCompiler* c, uint32_t count, AcBandBlock** block_out) {
  AcBandBlock* block = c->band_current;
  if (!block || block->capacity - block->high_water < count) {
    auto* fresh = static_cast<AcBandBlock*>(ac_mem_calloc(1, kAcBlockSize));
    if (!fresh) return nullptr;
    fresh->capacity = kAcCellsPerBandBlock;
    fresh->free_cells = kAcCellsPerBandBlock;
    fresh->next = c->bands;
    if (c->bands) c->bands->prev = fresh;
    c->bands = fresh;
    c->band_current = fresh;
    if (block) QueueCompactionCheck(c, block);
    block = fresh;
  }
  uint32_t* cells = block->cells + block->high_water;
  memset(cells, 0, count * sizeof(uint32_t));
  block->high_water += count;
  block->free_cells -= count;
  *block_out = block;
  return cells;
}

// Moves the band of `node` to a new band covering new_low..new_high (which
// contains the old range) in the current block; the old cells become free.
int MoveBand(AcCompiler* c, AcNode* node, uint8_t new_low, uint8_t new_high) {
  AcBandBlock* block = nullptr;
  uint32_t* cells = CutBand(c, new_high - new_low + 1u, &block);
  if (!cells) return -1;
  AcBandBlock* old_block = node->band_block;
  const uint32_t old_length = BandLength(node);
  memcpy(cells + (node->low - new_low), node->band, old_length * sizeof(uint32_t));
  old_block->free_cells += old_length;
  UnlinkBandNode(node);
  LinkBandNode(block, node);
  node->band = cells;
  node->low = new_low;
  node->high = new_high;
  if (!c->compacting && old_block != c->band_current) QueueCompactionCheck(c, old_block);
  return 0;
}

void ReleaseBandBlock(AcCompiler* c, AcBandBlock* block) {
  if (block->prev) {
    block->prev->next = block->next;
  } else {
    c->bands = block->next;
  }
  if (block->next) block->next->prev = block->prev;
  ac_mem_free(block);
}

// A block that is no longer the current one and is more than half free has
// its live bands moved into the current block and is released.
int ac_trans_buf_compress(AcCompiler* c, AcBandBlock* block) {
  if (block == c->band_current || block->free_cells <= block->capacity / 2) return 0;
  c->compacting = true;
  while (AcNode* node = block->nodes) {
    if (!node->band) {
      ac_log_error("[ac_log]: ac_trans_buf_compress mem copy failed.");
      c->compacting = false;
      return 0;
    }
    if (MoveBand(c, node, node->low, node->high) != 0) {
      c->compacting = false;
      return -1;
    }
  }
  c->compacting = false;
  ReleaseBandBlock(c, block);
  return 0;
}

int RunCompactionChecks(AcCompiler* c) {
  while (AcBandBlock* block = c->band_pending) {
    c->band_pending = block->pending;
    block->pending = nullptr;
    block->is_pending = 0;
    if (ac_trans_buf_compress(c, block) != 0) return -1;
  }
  return 0;
}

// Widens the band of `node` to include byte `b`: in place when the band is
// the last one of its block and the block has room, else by moving it.
int GrowBand(AcCompiler* c, AcNode* node, uint8_t b) {
  const uint8_t new_low = b < node->low ? b : node->low;
  const uint8_t new_high = b > node->high ? b : node->high;
  const uint32_t old_length = BandLength(node);
  const uint32_t extra = (new_high - new_low + 1u) - old_length;
  AcBandBlock* block = node->band_block;
  const bool last = node->band + old_length == block->cells + block->high_water;
  if (last && block->capacity - block->high_water >= extra) {
    if (b < node->low) {
      memmove(node->band + extra, node->band, old_length * sizeof(uint32_t));
      memset(node->band, 0, extra * sizeof(uint32_t));
    } else {
      memset(node->band + old_length, 0, extra * sizeof(uint32_t));
    }
    block->high_water += extra;
    block->free_cells -= extra;
    node->low = new_low;
    node->high = new_high;
    return 0;
  }
  return MoveBand(c, node, new_low, new_high);
}

int AddTransition(AcCompiler* c, AcNode* node, uint8_t b, uint32_t target) {
  if (node->n_trans < 3) {
    int i = node->n_trans;
    while (i > 0 && node->byte[i - 1] > b) {
      node->byte[i] = node->byte[i - 1];
      node->target[i] = node->target[i - 1];
      --i;
    }
    node->byte[i] = b;
    node->target[i] = target;
    ++node->n_trans;
    node->low = node->byte[0];
    node->high = node->byte[node->n_trans - 1];
    return 0;
  }
  if (node->n_trans == 3) {
    const uint8_t low = b < node->low ? b : node->low;
    const uint8_t high = b > node->high ? b : node->high;
    AcBandBlock* block = nullptr;
    uint32_t* cells = CutBand(c, high - low + 1u, &block);
    if (!cells) return -1;
    for (int i = 0; i < 3; ++i) cells[node->byte[i] - low] = node->target[i];
    LinkBandNode(block, node);
    node->band = cells;
    node->low = low;
    node->high = high;
  } else if (b < node->low || b > node->high) {
    if (GrowBand(c, node, b) != 0) return -1;
  }
  node->band[b - node->low] = target;
  ++node->n_trans;
  return RunCompactionChecks(c);
}

// Frees a list of blocks linked through their `next` fields.
template <typename Block>
void FreeBlockChain(Block* block) {
  while (block) {
    Block* next = block->next;
    ac_mem_free(block);
    block = next;
  }
}

}  // namespace

uint32_t ac_node_target(const AcNode* node, uint8_t b) {
  if (node->n_trans > 3) return (b < node->low || b > node->high) ? 0 : node->band[b - node->low];
  for (int i = 0; i < node->n_trans; ++i) {
    if (node->byte[i] == b) return node->target[i];
  }
  return 0;
}

AcCompiler* ac_compiler_new() {
  return static_cast<AcCompiler*>(ac_mem_calloc(1, sizeof(AcCompiler)));
}

void ac_compiler_free(AcCompiler* c) {
  if (!c) return;
  FreeBlockChain(c->pool);
  FreeBlockChain(c->refs);
  FreeBlockChain(c->node_blocks);
  FreeBlockChain(c->bands);
  ac_mem_free(c->nodes);
  ac_mem_free(c->queue);
  ac_mem_free(c);
}

int ac_compiler_add_pattern(AcCompiler* c, const void* bytes, int len, uint64_t id,
                            int nocase) {
  if (len < 0 || len > kAcMaxPatternLength || (!bytes && len != 0)) return -1;
  const size_t record_size = RoundUp8(sizeof(ac_pattern) + len + 1);
  if (!c->pool || sizeof(AcPoolBlock::bytes) - c->pool_used < record_size) {
    auto* block = static_cast<AcPoolBlock*>(ac_mem_calloc(1, kAcBlockSize));
    if (!block) return -1;
    block->next = c->pool;
    c->pool = block;
    c->pool_used = 0;
    ++c->pool_blocks;
  }
  auto* record = reinterpret_cast<ac_pattern*>(c->pool->bytes + c->pool_used);
  AcPatternRef* ref = NewRef(c, record);
  if (!ref) return -1;
  c->pool_used += record_size;
  record->id = id;
  record->nocase = nocase ? 1 : 0;
  record->len = len;
  if (len) memcpy(record + 1, bytes, len);
  c->total_bytes += len;
  if (c->patterns_tail) {
    c->patterns_tail->next = ref;
  } else {
    c->patterns_head = ref;
  }
  c->patterns_tail = ref;
  ++c->pattern_count;
  return 0;
}

int64_t ac_compiler_total_bytes(const AcCompiler* c) { return c->total_bytes; }
uint32_t ac_compiler_pattern_count(const AcCompiler* c) { return c->pattern_count; }
AcPatternRef* ac_compiler_patterns(AcCompiler* c) { return c->patterns_head; }
bool ac_compiler_failed(const AcCompiler* c) { return c->failed; }
void ac_compiler_set_failed(AcCompiler* c) { c->failed = true; }

int ac_compiler_start_trie(AcCompiler* c) {
  // State indexes are 32-bit; the root plus one node per pattern byte must fit.
  if (c->total_bytes >= INT32_MAX) return -1;
  c->node_capacity = static_cast<uint32_t>(c->total_bytes) + 1;
  c->nodes = static_cast<AcNode**>(ac_mem_calloc(c->node_capacity, sizeof(AcNode*)));
  if (!c->nodes) return -1;
  c->node_count = 0;
  if (!c->node_blocks || c->node_blocks->used == kAcNodesPerBlock) {
    auto* block = static_cast<AcNodeBlock*>(ac_mem_calloc(1, kAcBlockSize));
    if (!block) return -1;
    block->next = c->node_blocks;
    c->node_blocks = block;
  }
  c->nodes[0] = &c->node_blocks->nodes[c->node_blocks->used++];
  c->node_count = 1;
  return 0;
}

int ac_compiler_insert(AcCompiler* c, ac_pattern* pattern) {
  if (pattern->len <= 0) return -1;
  const uint8_t* bytes = ac_pattern_bytes(pattern);
  uint32_t current = 0;
  for (int i = 0; i < pattern->len; ++i) {
    const uint8_t b = ac_fold_table[bytes[i]];
    uint32_t next = ac_node_target(c->nodes[current], b);
    if (!next) {
      next = NewNode(c);
      if (!next || AddTransition(c, c->nodes[current], b, next) != 0) return -1;
    }
    current = next;
  }
  return AppendOutput(c, c->nodes[current], pattern);
}

int ac_compiler_link(AcCompiler* c) {
  c->queue = static_cast<uint32_t*>(ac_mem_calloc(c->node_count, sizeof(uint32_t)));
  if (!c->queue) return -1;
  uint32_t head = 0;
  uint32_t tail = 0;
  ac_node_for_each(c->nodes[0], [&](uint8_t, uint32_t child) {
    c->nodes[child]->fail = 0;
    c->queue[tail++] = child;
  });
  while (head < tail) {
    const AcNode* node = c->nodes[c->queue[head++]];
    int result = 0;
    ac_node_for_each(node, [&](uint8_t b, uint32_t child) {
      c->queue[tail++] = child;
      uint32_t f = node->fail;
      while (f != 0 && !ac_node_target(c->nodes[f], b)) f = c->nodes[f]->fail;
      AcNode* target = c->nodes[child];
      target->fail = ac_node_target(c->nodes[f], b);
      const AcNode* fail = c->nodes[target->fail];
      for (const AcPatternRef* ref = fail->out_head; ref; ref = ref->next) {
        if (AppendOutput(c, target, ref->pattern) != 0) result = -1;
      }
      // A leaf has nothing to continue with: fail past it.
      if (fail->n_trans == 0) target->fail = fail->fail;
    });
    if (result != 0) return -1;
  }
  return 0;
}

uint32_t ac_compiler_node_count(const AcCompiler* c) { return c->node_count; }
const AcNode* ac_compiler_node(const AcCompiler* c, uint32_t index) { return c->nodes[index]; }
const uint32_t* ac_compiler_bfs_order(const AcCompiler* c) { return c->queue; }

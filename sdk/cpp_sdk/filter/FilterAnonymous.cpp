#include "filter/FilterAnonymous.h"

#include <strings.h>

#include <cstring>

#include "filter/AcDfa.h"
#include "filter/FilterHooks.h"

namespace {

// Error codes of the bounded copies, as the C library's checked copy uses them.
constexpr int kCopyInvalid = 22;  // EINVAL
constexpr int kCopyNoRoom = 34;   // ERANGE

// State of one `filter_anonymous` call, handed to the automaton's callback.
struct filter_mask_ctx {
  uint8_t mysql;    // "mysql" seen anywhere in the text so far
  uint8_t matched;  // a handler accepted a hit during the current scan
  const char* segment;
  int segment_len;
  char* out;
  int capacity;
  int written;
  int consumed;  // bytes of the current segment already sent to the output
};

typedef int (*filter_handler)(filter_mask_ctx* ctx, int offset, int length);

ac_dfa* g_anonymous_dfa = nullptr;
int g_password_len = 0;

// --- Values -------------------------------------------------------------------

inline bool EndsValue(char c) { return c == ' ' || c == '-' || c == '/'; }

// Length of the segment up to its NUL.
inline int TextEnd(const filter_mask_ctx* ctx) {
  const void* nul = memchr(ctx->segment, '\0', ctx->segment_len);
  return nul ? static_cast<int>(static_cast<const char*>(nul) - ctx->segment) : ctx->segment_len;
}

// First and last index of the value at `position`: spaces skipped; a quoted
// value ends at its closing quote, anything else before the first space, '-'
// or '/'. None when the text ends there or a switch follows.
bool filter_find_value(const filter_mask_ctx* ctx, int position, int* first, int* last) {
  const char* text = ctx->segment;
  const int end = TextEnd(ctx);
  while (position < end && text[position] == ' ') ++position;
  if (position >= end || text[position] == '-' || text[position] == '/') return false;
  *first = position;
  int i = position + 1;
  if (text[position] == '"') {
    const void* quote = memchr(text + i, '"', end - i);
    if (quote) {
      *last = static_cast<int>(static_cast<const char*>(quote) - text);
      return true;
    }
  }
  while (i < end && !EndsValue(text[i])) ++i;
  *last = i - 1;
  return true;
}

bool filter_has_value(const filter_mask_ctx* ctx, int position) {
  int first = 0;
  int last = 0;
  return filter_find_value(ctx, position, &first, &last);
}

// The quoted string that ends, spaces aside, right before `position`.
bool filter_find_quoted_before(const filter_mask_ctx* ctx, int position, int* start, int* end) {
  const char* text = ctx->segment;
  int i = position;
  while (i > 0 && text[i] == ' ') --i;
  if (i == 0 || text[i] != '"') return false;
  *end = i;
  for (int k = i - 1; k >= 0; --k) {
    if (text[k] == '"') {
      *start = k;
      return true;
    }
  }
  return false;
}

// --- Output -------------------------------------------------------------------

// Appends segment[from..to) to the output. When it does not fit, the rest of
// the output is zero-filled and nothing more is written into it.
int CopyOut(filter_mask_ctx* ctx, int from, int to) {
  const int count = to - from;
  if (count < 0) return kCopyInvalid;
  const int room = ctx->capacity - ctx->written;
  if (count > room) {
    memset(ctx->out + ctx->written, 0, room);
    ctx->written = ctx->capacity;
    return kCopyNoRoom;
  }
  memcpy(ctx->out + ctx->written, ctx->segment + from, count);
  ctx->written += count;
  return 0;
}

int WriteMask(filter_mask_ctx* ctx) {
  if (ctx->capacity - ctx->written < 1) return kCopyNoRoom;
  ctx->out[ctx->written++] = '*';
  return 0;
}

// Replaces the value after the switch at offset..offset+length by "*".
int filter_mask_value(filter_mask_ctx* ctx, int offset, int length) {
  int first = 0;
  int last = 0;
  if (!filter_find_value(ctx, offset + length, &first, &last)) return -1;
  if (CopyOut(ctx, ctx->consumed, first) != 0) {
    filter_log_error("[FILTER]HidingBack memcpy failed.");
  }
  if (int error = WriteMask(ctx)) filter_log_error("[FILTER]memcpy_s failed:%d.", error);
  ctx->consumed = last + 1;
  return ctx->consumed;
}

// --- Handlers -----------------------------------------------------------------

int filter_on_mysql(filter_mask_ctx* ctx, int, int) {
  ctx->mysql = 1;
  return 0;
}

// mysql's -p / /p with the password glued to it.
int filter_on_mysql_short(filter_mask_ctx* ctx, int offset, int length) {
  const int after = offset + length;
  if (!ctx->mysql || after >= ctx->segment_len || ctx->segment[after] == ' ') return 0;
  // " -password value" is the long switch, which has a handler of its own.
  const int word = offset + 2;
  if (ctx->segment_len - word >= g_password_len &&
      strncasecmp(ctx->segment + word, "password", g_password_len) == 0 &&
      filter_has_value(ctx, word + g_password_len)) {
    return 0;
  }
  return filter_mask_value(ctx, offset, length);
}

int filter_on_switch_value(filter_mask_ctx* ctx, int offset, int length) {
  if (offset + length >= ctx->segment_len) return 0;
  return filter_mask_value(ctx, offset, length);
}

int filter_on_plain_switch(filter_mask_ctx* ctx, int offset, int length) {
  if (ctx->mysql || offset + length >= ctx->segment_len) return 0;
  return filter_mask_value(ctx, offset, length);
}

// A quoted password in front of /user: becomes "*", quotes included.
int filter_on_user_switch(filter_mask_ctx* ctx, int offset, int length) {
  int start = 0;
  int end = 0;
  if (ctx->mysql || offset <= 0 || !filter_find_quoted_before(ctx, offset, &start, &end)) {
    return 0;
  }
  if (int error = CopyOut(ctx, ctx->consumed, start)) {
    filter_log_error("[FILTER]memcpy_s pwdStart failed:%d.", error);
  }
  if (int error = WriteMask(ctx)) filter_log_error("[FILTER]memcpy_s pwdStart++ failed:%d.", error);
  if (int error = CopyOut(ctx, end + 1, offset + length)) {
    filter_log_error("[FILTER]memcpy_s pwdStart offset failed:%d.", error);
  }
  ctx->consumed = offset + length;
  return ctx->consumed;
}

struct filter_pattern_row {
  const char* pattern;
  filter_handler handler;
};

// A row's index is the pattern id given to the automaton.
const filter_pattern_row kPatterns[] = {
    {"mysql", filter_on_mysql},               {" -p", filter_on_mysql_short},
    {" /p", filter_on_mysql_short},           {" -p ", filter_on_switch_value},
    {" /p ", filter_on_switch_value},         {" - p ", filter_on_switch_value},
    {" / p ", filter_on_switch_value},        {" p ", filter_on_plain_switch},
    {" p:", filter_on_plain_switch},          {" -p:", filter_on_plain_switch},
    {" /p:", filter_on_plain_switch},         {" - p:", filter_on_plain_switch},
    {" / p:", filter_on_plain_switch},        {" password", filter_on_switch_value},
    {" /password", filter_on_switch_value},   {" -password", filter_on_switch_value},
    {" pwd", filter_on_plain_switch},         {" /pwd", filter_on_plain_switch},
    {" -pwd", filter_on_plain_switch},        {" /user:", filter_on_user_switch},
};
constexpr uint64_t kPatternCount = sizeof(kPatterns) / sizeof(kPatterns[0]);

int filter_dispatch(void* user_data, uint64_t id, int32_t offset, int32_t length) {
  if (id >= kPatternCount || !kPatterns[id].handler) return -1;
  auto* ctx = static_cast<filter_mask_ctx*>(user_data);
  const int result = kPatterns[id].handler(ctx, offset, length);
  if (result > 0) ctx->matched = 1;
  return result;
}

}  // namespace

int filter_anonymous_init() {
  if (g_anonymous_dfa) return 0;
  ac_lib_init();
  g_password_len = static_cast<int>(strlen("password"));
  ac_dfa* dfa = ac_dfa_open(1);
  if (!dfa) return -1;
  for (uint64_t id = 0; id < kPatternCount; ++id) {
    const char* pattern = kPatterns[id].pattern;
    if (ac_dfa_pattern_add(dfa, pattern, static_cast<int>(strlen(pattern)), id, 1) != 0) {
      filter_log_error("[FILTER] Add anonymous pattern to dfa failed.");
      ac_dfa_close(dfa);
      return -1;
    }
  }
  if (ac_dfa_compile(dfa) != 0) {
    ac_dfa_close(dfa);
    filter_log_error("[FILTER] Add anonymous dfa compile failed.");
    return -1;
  }
  g_anonymous_dfa = dfa;
  return 0;
}

int filter_anonymous(char* out, int capacity, const char* src, int length) {
  if (!g_anonymous_dfa) {
    filter_log_error("[FILTER] anonymous not inited.");
    return -1;
  }
  if (!out || capacity <= 0) return 0;
  if (!src || length < 0) {
    out[0] = '\0';
    return 0;
  }
  filter_mask_ctx ctx = {0, 0, src, length, out, capacity, 0, 0};
  for (;;) {
    ac_dfa_search(g_anonymous_dfa, ctx.segment, ctx.segment_len, &ctx, filter_dispatch);
    if (!ctx.matched || ctx.consumed >= ctx.segment_len) break;
    // Scan again, with a fresh state, from right after the masked value.
    ctx.segment += ctx.consumed;
    ctx.segment_len -= ctx.consumed;
    ctx.consumed = 0;
    ctx.matched = 0;
  }
  // The rest of the segment, truncated to the room left; always terminated.
  if (ctx.written >= capacity) {
    out[capacity - 1] = '\0';
    return 0;
  }
  int rest = ctx.consumed < ctx.segment_len ? TextEnd(&ctx) - ctx.consumed : 0;
  if (rest < 0) rest = 0;
  if (rest > capacity - ctx.written - 1) rest = capacity - ctx.written - 1;
  memcpy(out + ctx.written, ctx.segment + ctx.consumed, rest);
  out[ctx.written + rest] = '\0';
  return 0;
}

void filter_anonymous_exit() {
  if (!g_anonymous_dfa) return;
  ac_dfa_close(g_anonymous_dfa);
  g_anonymous_dfa = nullptr;
}

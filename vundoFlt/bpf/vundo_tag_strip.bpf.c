// Inbound layer-2 tags: a frame carrying 82 44 n after its MAC addresses
// loses the n + 3 tag bytes, so it goes up with its own EtherType. Only a
// frame that holds the whole tag and its own EtherType is changed.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>

char LICENSE[] SEC("license") = "GPL";

SEC("xdp")
int vundo_tag_strip(struct xdp_md* ctx) {
  __u8* data = (__u8*)(long)ctx->data;
  __u8* end = (__u8*)(long)ctx->data_end;
  if (data + 15 > end) return XDP_PASS;
  if (data[12] != 0x82 || data[13] != 0x44) return XDP_PASS;
  const __u32 tag = (__u32)data[14] + 3;
  __u8* moved = data + tag;
  if (moved + 14 > end) return XDP_PASS;
  __u8 mac[12];
  __builtin_memcpy(mac, data, 12);
  __builtin_memcpy(moved, mac, 12);
  bpf_xdp_adjust_head(ctx, (int)tag);
  return XDP_PASS;
}

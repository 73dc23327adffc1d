// Reference for the multi-pattern automaton: every occurrence of every
// pattern, found by brute force, in the order the automaton reports them
// (by end position; at one end the longer pattern first, then the order in
// which the patterns were added).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

struct NaivePattern {
  std::string bytes;
  uint64_t id;
  bool nocase;
};

using NaiveReport = std::tuple<uint64_t, int32_t, int32_t>;  // id, offset, len

inline unsigned char NaiveFold(unsigned char b) {
  return (b >= 'a' && b <= 'z') ? static_cast<unsigned char>(b - 32) : b;
}

inline std::vector<NaiveReport> NaiveMatches(const std::vector<NaivePattern>& patterns,
                                             const std::string& text) {
  auto fold = [](std::string bytes) {
    for (auto& b : bytes) b = static_cast<char>(NaiveFold(static_cast<unsigned char>(b)));
    return bytes;
  };
  // Patterns by their folded bytes, in the order added.
  std::unordered_map<std::string, std::vector<const NaivePattern*>> by_folded;
  size_t longest = 0;
  for (const auto& p : patterns) {
    by_folded[fold(p.bytes)].push_back(&p);
    longest = std::max(longest, p.bytes.size());
  }
  const std::string folded_text = fold(text);
  std::vector<NaiveReport> reports;
  for (size_t end = 1; end <= text.size(); ++end) {
    for (size_t len = std::min(end, longest); len >= 1; --len) {
      auto found = by_folded.find(folded_text.substr(end - len, len));
      if (found == by_folded.end()) continue;
      for (const NaivePattern* p : found->second) {
        if (!p->nocase && text.compare(end - len, len, p->bytes) != 0) continue;
        reports.emplace_back(p->id, static_cast<int32_t>(end - len), static_cast<int32_t>(len));
      }
    }
  }
  return reports;
}

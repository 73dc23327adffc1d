// Navigation over the token table, path lookups and the text post-passes.
#include <cstdint>
#include <cstring>

#include "sys_collector/XmlNameRules.h"
#include "sys_collector/XmlQuery.h"
#include "sys_collector/XmlReader.h"

int XmlReader::EndOf(int element) const {
  int depth = TokenDepth(Token(element));
  int i = element + 1;
  while (i < count_ && TokenDepth(Token(i)) > depth) ++i;
  return i < count_ ? i : -1;
}

int XmlReader::RootElement() const { return root_; }

int XmlReader::Parent(int element) const {
  if (!IsKind(element, XmlTokenKind::ElementStart)) return -1;
  int depth = TokenDepth(Token(element));
  if (depth == 0) return -1;
  for (int i = element - 1; i > 0; --i) {
    uint64_t word = Token(i);
    if (TokenKind(word) == XmlTokenKind::ElementStart && TokenDepth(word) == depth - 1) return i;
  }
  return -1;
}

int XmlReader::FirstChild(int element) const {
  if (!IsKind(element, XmlTokenKind::ElementStart)) return -1;
  int depth = TokenDepth(Token(element));
  for (int i = element + 1; i < count_; ++i) {
    uint64_t word = Token(i);
    if (TokenDepth(word) <= depth) break;
    if (TokenKind(word) == XmlTokenKind::ElementStart && TokenDepth(word) == depth + 1) return i;
  }
  return -1;
}

int XmlReader::LastChild(int element) const {
  if (!IsKind(element, XmlTokenKind::ElementStart)) return -1;
  int depth = TokenDepth(Token(element));
  int end = EndOf(element);
  if (end < 0) return -1;
  for (int i = end - 1; i > element; --i) {
    uint64_t word = Token(i);
    if (TokenKind(word) == XmlTokenKind::ElementStart && TokenDepth(word) == depth + 1) return i;
  }
  return -1;
}

int XmlReader::NextSibling(int element) const {
  if (!IsKind(element, XmlTokenKind::ElementStart)) return -1;
  int depth = TokenDepth(Token(element));
  for (int i = element + 1; i < count_; ++i) {
    uint64_t word = Token(i);
    if (TokenDepth(word) < depth) break;
    if (TokenKind(word) == XmlTokenKind::ElementStart && TokenDepth(word) == depth) return i;
  }
  return -1;
}

int XmlReader::PreviousSibling(int element) const {
  if (!IsKind(element, XmlTokenKind::ElementStart)) return -1;
  int depth = TokenDepth(Token(element));
  for (int i = element - 1; i > 0; --i) {
    uint64_t word = Token(i);
    if (TokenDepth(word) < depth) break;
    if (TokenKind(word) == XmlTokenKind::ElementStart && TokenDepth(word) == depth) return i;
  }
  return -1;
}

const char* XmlReader::GetElementName(int element) const {
  if (!IsKind(element, XmlTokenKind::ElementStart)) return nullptr;
  return buffer_ + TokenOffset(Token(element));
}

const char* XmlReader::GetElementText(int element) const {
  if (!IsKind(element, XmlTokenKind::ElementStart)) return nullptr;
  int depth = TokenDepth(Token(element));
  for (int i = element + 1; i < count_; ++i) {
    uint64_t word = Token(i);
    if (TokenDepth(word) <= depth) break;
    if (TokenKind(word) == XmlTokenKind::Text && TokenDepth(word) == depth + 1) {
      return buffer_ + TokenOffset(word);
    }
  }
  return nullptr;
}

const char* XmlReader::GetAttributeValue(int element, const char* pattern) const {
  if (!IsKind(element, XmlTokenKind::ElementStart) || pattern == nullptr) return nullptr;
  // The attributes follow their element's start token directly.
  for (int i = element + 1; i < count_; ++i) {
    uint64_t word = Token(i);
    if (TokenKind(word) == XmlTokenKind::AttributeValue) continue;
    if (TokenKind(word) != XmlTokenKind::AttributeName) break;
    if (!XmlNameMatches(pattern, buffer_ + TokenOffset(word))) continue;
    if (IsKind(i + 1, XmlTokenKind::AttributeValue)) return buffer_ + TokenOffset(Token(i + 1));
    return "";
  }
  return nullptr;
}

const char* XmlReader::GetInstructionBody(int target) const {
  if (!IsKind(target, XmlTokenKind::InstructionTarget)) return nullptr;
  if (!IsKind(target + 1, XmlTokenKind::InstructionBody)) return "";
  return buffer_ + TokenOffset(Token(target + 1));
}

int XmlReader::FindInstruction(int element, const char* target) const {
  if (target == nullptr || !InTable(element)) return -1;
  XmlTokenKind kind = TokenKind(Token(element));
  if (kind != XmlTokenKind::ElementStart && kind != XmlTokenKind::Document) return -1;
  // Top-level content has depth 0, like the Document token itself.
  int depth = kind == XmlTokenKind::Document ? 0 : TokenDepth(Token(element)) + 1;
  for (int i = element + 1; i < count_; ++i) {
    uint64_t word = Token(i);
    if (TokenDepth(word) < depth) break;
    if (TokenKind(word) == XmlTokenKind::InstructionTarget && TokenDepth(word) == depth &&
        std::strcmp(buffer_ + TokenOffset(word), target) == 0) {
      return i;
    }
  }
  return -1;
}

uint64_t XmlReader::ElementExtent(int element) const {
  if (!IsKind(element, XmlTokenKind::ElementStart)) return 0;
  int end = EndOf(element);
  if (end < 0) return 0;
  uint64_t open = TokenOffset(Token(element)) - 1;  // the "<" before the name
  uint64_t end_word = Token(end);
  uint64_t size = TokenOffset(end_word) + TokenLength(end_word) + 1 - open;
  return (size << 32) | open;
}

int64_t XmlReader::OffsetOf(const void* pointer) const {
  uintptr_t at = reinterpret_cast<uintptr_t>(pointer);
  uintptr_t base = reinterpret_cast<uintptr_t>(buffer_);
  if (at < base || at - base >= length_) return -1;
  return static_cast<int64_t>(at - base);
}

const char* XmlReader::TokenText(int index) const {
  if (!InTable(index)) return nullptr;
  return buffer_ + TokenOffset(Token(index));
}

int XmlReader::FindFirst(int context, const char* path) const {
  XmlQuery* query = XmlQuery::Create(this, context, path);
  if (query == nullptr) return -1;
  int match = query->First();
  query->Free();
  return match;
}

const char* XmlReader::GetText(int context, const char* path, const char* default_text) const {
  const char* text = GetElementText(FindFirst(context, path));
  return text != nullptr ? text : default_text;
}

template <typename Edit>
void XmlReader::EditTexts(const char* path, bool deep, Edit edit) {
  XmlQuery* query = XmlQuery::Create(this, 0, path);
  if (query == nullptr) return;
  // Matches of one path all lie at one depth, so no text is edited twice.
  for (int match = query->First(); match >= 0; match = query->Next()) {
    int depth = TokenDepth(Token(match));
    for (int i = match + 1; i < count_; ++i) {
      uint64_t word = Token(i);
      if (TokenDepth(word) <= depth) break;
      if (TokenKind(word) == XmlTokenKind::Text && (deep || TokenDepth(word) == depth + 1)) {
        edit(i);
      }
    }
  }
  query->Free();
}

void XmlReader::DecodeEntities(const char* path, bool deep) {
  EditTexts(path, deep, [this](int index) { DecodeText(index); });
}

void XmlReader::TrimText(const char* path, bool deep) {
  EditTexts(path, deep, [this](int index) { TrimTextToken(index); });
}

void XmlReader::DecodeText(int index) {
  static constexpr struct {
    const char* name;
    uint32_t length;
    char character;
  } kEntities[] = {
      {"&quot;", 6, '"'}, {"&amp;", 5, '&'}, {"&apos;", 6, '\''}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'},
  };
  uint64_t& word = Token(index);
  char* text = buffer_ + TokenOffset(word);
  uint32_t length = TokenLength(word);
  uint32_t out = 0;
  for (uint32_t in = 0; in < length;) {
    if (text[in] == '&') {
      bool decoded = false;
      for (const auto& entity : kEntities) {
        if (length - in >= entity.length && std::memcmp(text + in, entity.name, entity.length) == 0) {
          text[out++] = entity.character;
          in += entity.length;
          decoded = true;
          break;
        }
      }
      if (decoded) continue;
    }
    text[out++] = text[in++];
  }
  text[out] = '\0';
  word = (word & ~(uint64_t{kMaxTextLength} << 12)) | (static_cast<uint64_t>(out) << 12);
}

void XmlReader::TrimTextToken(int index) {
  uint64_t& word = Token(index);
  const char* text = buffer_ + TokenOffset(word);
  uint32_t length = TokenLength(word);
  uint32_t begin = 0;
  while (begin < length && XmlIsBlank(text[begin])) ++begin;
  uint32_t end = length;
  while (end > begin && XmlIsBlank(text[end - 1])) --end;
  uint32_t offset = TokenOffset(word) + begin;
  buffer_[offset + (end - begin)] = '\0';
  word = (word & 0xFFF) | (static_cast<uint64_t>(end - begin) << 12) |
         (static_cast<uint64_t>(offset) << 32);
}

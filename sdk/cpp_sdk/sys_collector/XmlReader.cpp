// Creation of readers and the single tokenising pass.
#include "sys_collector/XmlReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string_view>

#include "sys_collector/XmlNameRules.h"

namespace {

// Offsets, the read position and the mark are 32-bit.
constexpr uint64_t kMaxDocumentLength = (uint64_t{1} << 32) - 1;

uint64_t MakeWord(XmlTokenKind kind, int depth, uint32_t length, uint32_t offset) {
  return static_cast<uint64_t>(kind) | (static_cast<uint64_t>(depth & 0xFF) << 4) |
         (static_cast<uint64_t>(std::min(length, XmlReader::kMaxTextLength)) << 12) |
         (static_cast<uint64_t>(offset) << 32);
}

}  // namespace

XmlReader::XmlReader(char* buffer, uint64_t length, bool owns_buffer)
    : owns_buffer_(owns_buffer), buffer_(buffer), length_(length) {
  // About one token for every four bytes: 256 tokens a page under 64 KiB,
  // 512 under 128 KiB, and so on; 64 pages at most.
  page_size_ = static_cast<int32_t>(((length / 4) / 16384 + 1) * 256);
}

XmlReader::~XmlReader() {
  if (owns_buffer_) std::free(buffer_);
  for (uint64_t* page : pages_) std::free(page);
}

void XmlReader::Free() { delete this; }

XmlReader* XmlReader::OpenFile(const char* path) {
  if (path == nullptr) return nullptr;
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return nullptr;
  std::streamoff size = file.tellg();
  if (size <= 0 || static_cast<uint64_t>(size) > kMaxDocumentLength) return nullptr;
  file.seekg(0);
  char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
  if (buffer == nullptr) return nullptr;
  file.read(buffer, size);
  if (file.gcount() != size) {
    std::free(buffer);
    return nullptr;
  }
  buffer[size] = '\0';
  XmlReader* reader = new (std::nothrow) XmlReader(buffer, static_cast<uint64_t>(size), true);
  if (reader == nullptr) std::free(buffer);
  return reader;
}

XmlReader* XmlReader::FromText(const char* text, size_t length) {
  if (text == nullptr) return nullptr;
  if (length == 0) length = std::strlen(text);
  if (length > kMaxDocumentLength) return nullptr;
  char* buffer = static_cast<char*>(std::malloc(length + 1));
  if (buffer == nullptr) return nullptr;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  XmlReader* reader = new (std::nothrow) XmlReader(buffer, length, true);
  if (reader == nullptr) std::free(buffer);
  return reader;
}

XmlReader* XmlReader::FromBuffer(char* buffer, size_t length) {
  if (buffer == nullptr) return nullptr;
  if (length == 0) length = std::strlen(buffer);
  if (length > kMaxDocumentLength) return nullptr;
  XmlReader* reader = new (std::nothrow) XmlReader(buffer, length, false);
  if (reader != nullptr) buffer[length] = '\0';
  return reader;
}

bool XmlReader::SetOptions(uint32_t flags) {
  allow_several_roots_ = (flags & kAllowSeveralTopLevelElements) != 0;
  allow_no_element_ = (flags & kAllowNoElement) != 0;
  return allow_several_roots_ != 0;
}

void XmlReader::SetTokenFilter(XmlTokenFilter filter) { filter_ = filter; }

bool XmlReader::Parse() {
  if (count_ != 0) return false;
  position_ = 0;
  if (length_ >= 2) {
    unsigned char first = static_cast<unsigned char>(buffer_[0]);
    unsigned char second = static_cast<unsigned char>(buffer_[1]);
    if ((first == 0xFE && second == 0xFF) || (first == 0xFF && second == 0xFE)) {
      state_ = XmlParseState::ParseError;  // UTF-16 is not read
    } else if (length_ >= 3 && std::memcmp(buffer_, "\xEF\xBB\xBF", 3) == 0) {
      position_ = 3;
    }
  }
  MakeToken(XmlTokenKind::Document, 0, 0);
  while (!end_of_input_) {
    if (state_ == XmlParseState::ParseError || state_ == XmlParseState::ParseDone) return false;
    Step();
  }
  if (state_ == XmlParseState::ParseError || stack_depth_ != 0) return false;
  if (root_ < 0 && !allow_no_element_) return false;
  // Ends every name, value and text in place (token 0 too, so the first
  // byte of the buffer becomes NUL).
  for (int page = 0, left = count_; left > 0; ++page, left -= page_size_) {
    const uint64_t* tokens = pages_[page];
    for (int slot = 0; slot < left && slot < page_size_; ++slot) {
      buffer_[TokenOffset(tokens[slot]) + TokenLength(tokens[slot])] = '\0';
    }
  }
  state_ = XmlParseState::ParseDone;
  return true;
}

void XmlReader::Step() {
  switch (state_) {
    case XmlParseState::ReadOutside: return ReadOutside();
    case XmlParseState::ReadTagOpen: return ReadTagOpen();
    case XmlParseState::ReadElementName: return ReadElementName();
    case XmlParseState::ReadEndTagName: return ReadEndTagName();
    case XmlParseState::ReadContent: return ReadContent();
    case XmlParseState::ReadAttributes: return ReadAttributes();
    case XmlParseState::ReadAttributeValue: return ReadAttributeValue();
    case XmlParseState::ReadInstruction: return ReadInstruction();
    case XmlParseState::ReadMarkup: return ReadMarkup();
    case XmlParseState::ParseError:
    case XmlParseState::ParseDone:
      return;
  }
}

bool XmlReader::Expect(char c) {
  if (AtEnd()) {
    end_of_input_ = true;
    return false;
  }
  if (buffer_[position_] != c) return false;
  ++position_;
  return true;
}

bool XmlReader::LooksAt(const char* text) const {
  size_t n = std::strlen(text);
  return length_ - position_ >= n && std::memcmp(buffer_ + position_, text, n) == 0;
}

// The scanning loops keep the position in a local: stores through the char
// buffer could otherwise alias it and force a reload for every byte.
void XmlReader::SkipBlanks() {
  uint32_t at = position_;
  while (at < length_ && XmlIsBlank(buffer_[at])) ++at;
  position_ = at;
}

void XmlReader::SkipName() {
  uint32_t at = position_;
  while (at < length_ && !XmlIsDelimiter(buffer_[at])) ++at;
  position_ = at;
}

int64_t XmlReader::Find(const char* terminator) const {
  std::string_view rest(buffer_ + position_, length_ - position_);
  size_t at = rest.find(terminator);
  return at == std::string_view::npos ? -1 : static_cast<int64_t>(position_ + at);
}

void XmlReader::GoTo(XmlParseState state) {
  if (state_ != XmlParseState::ParseError) state_ = state;
}

void XmlReader::GoToContentOrOutside() {
  GoTo(stack_depth_ > 0 ? XmlParseState::ReadContent : XmlParseState::ReadOutside);
}

void XmlReader::ReadOutside() {
  SkipBlanks();
  if (Expect('<')) {
    GoTo(XmlParseState::ReadTagOpen);
  } else if (!end_of_input_) {
    GoTo(XmlParseState::ParseError);
  }
}

void XmlReader::ReadTagOpen() {
  if (AtEnd()) {
    // A "<" at the very end is an unterminated tag, at top level too.
    end_of_input_ = true;
    return GoTo(XmlParseState::ParseError);
  }
  char c = buffer_[position_];
  if (c == '?' || c == '!' || c == '/') ++position_;
  switch (c) {
    case '?': return GoTo(XmlParseState::ReadInstruction);
    case '!': return GoTo(XmlParseState::ReadMarkup);
    case '/': return GoTo(XmlParseState::ReadEndTagName);
    case ' ': case '\t': case '\r': case '\n': case '<': case '>':
      return GoTo(XmlParseState::ParseError);
    default:
      return GoTo(XmlParseState::ReadElementName);
  }
}

void XmlReader::ReadElementName() {
  mark_ = position_;
  if (AtEnd() || !XmlIsNameStart(buffer_[position_])) return GoTo(XmlParseState::ParseError);
  SkipName();
  if (!AtEnd() && (buffer_[position_] == '!' || buffer_[position_] == '&')) {
    return GoTo(XmlParseState::ParseError);
  }
  MakeToken(XmlTokenKind::ElementStart, mark_, position_ - mark_);
  SkipBlanks();
  GoTo(XmlParseState::ReadAttributes);
}

void XmlReader::ReadEndTagName() {
  mark_ = position_;
  if (AtEnd() || !XmlIsNameStart(buffer_[position_])) return GoTo(XmlParseState::ParseError);
  SkipName();
  if (!AtEnd() && (buffer_[position_] == '!' || buffer_[position_] == '/')) {
    return GoTo(XmlParseState::ParseError);
  }
  MakeToken(XmlTokenKind::ElementEnd, mark_, position_ - mark_);
  SkipBlanks();
  if (!Expect('>')) return GoTo(XmlParseState::ParseError);
  GoToContentOrOutside();
}

void XmlReader::ReadContent() {
  mark_ = position_;  // blanks before the text belong to it
  SkipBlanks();
  uint32_t after_blanks = position_;
  const void* less = std::memchr(buffer_ + position_, '<', length_ - position_);
  position_ = less != nullptr ? static_cast<uint32_t>(static_cast<const char*>(less) - buffer_)
                              : static_cast<uint32_t>(length_);
  uint32_t end = position_;
  if (!Expect('<')) return GoTo(XmlParseState::ParseError);
  // Text made of blanks only makes no token.
  if (end > after_blanks) MakeToken(XmlTokenKind::Text, mark_, end - mark_);
  GoTo(XmlParseState::ReadTagOpen);
}

void XmlReader::ReadAttributes() {
  if (Expect('/')) {
    if (!Expect('>')) return GoTo(XmlParseState::ParseError);
    MakeToken(XmlTokenKind::ElementEnd, position_ - 2, 1);
    return GoToContentOrOutside();
  }
  if (Expect('>')) return GoTo(XmlParseState::ReadContent);
  mark_ = position_;
  if (AtEnd() || !XmlIsNameStart(buffer_[position_])) return GoTo(XmlParseState::ParseError);
  SkipName();
  uint32_t name_end = position_;
  SkipBlanks();
  if (!Expect('=')) return GoTo(XmlParseState::ParseError);
  MakeToken(XmlTokenKind::AttributeName, mark_, name_end - mark_);
  SkipBlanks();
  if (AtEnd() || (buffer_[position_] != '"' && buffer_[position_] != '\'')) {
    return GoTo(XmlParseState::ParseError);
  }
  quote_ = buffer_[position_++];
  GoTo(XmlParseState::ReadAttributeValue);
}

void XmlReader::ReadAttributeValue() {
  mark_ = position_;
  uint32_t end = position_;
  const char quote = static_cast<char>(quote_);
  while (end < length_ && buffer_[end] != '<' && buffer_[end] != quote) ++end;
  position_ = end;
  if (!Expect(quote)) return GoTo(XmlParseState::ParseError);
  MakeToken(XmlTokenKind::AttributeValue, mark_, end - mark_);
  SkipBlanks();
  GoTo(Expect('>') ? XmlParseState::ReadContent : XmlParseState::ReadAttributes);
}

void XmlReader::ReadInstruction() {
  mark_ = position_;
  if (AtEnd() || !XmlIsNameStart(buffer_[position_])) return GoTo(XmlParseState::ParseError);
  SkipName();
  if (!AtEnd()) {
    char c = buffer_[position_];
    if (c == '!' || c == '&' || c == '/') return GoTo(XmlParseState::ParseError);
  }
  MakeToken(XmlTokenKind::InstructionTarget, mark_, position_ - mark_);
  SkipBlanks();
  mark_ = position_;
  int64_t end = Find("?>");
  if (end < 0) return GoTo(XmlParseState::ParseError);
  MakeToken(XmlTokenKind::InstructionBody, mark_, static_cast<uint32_t>(end) - mark_);
  position_ = static_cast<uint32_t>(end) + 2;
  GoToContentOrOutside();
}

void XmlReader::ReadMarkup() {
  if (LooksAt("--")) {
    position_ += 2;
    int64_t end = Find("-->");
    if (end < 0) return GoTo(XmlParseState::ParseError);
    position_ = static_cast<uint32_t>(end) + 3;
    return GoToContentOrOutside();
  }
  if (LooksAt("[CDATA[")) {
    if (stack_depth_ == 0) return GoTo(XmlParseState::ParseError);
    position_ += 7;
    uint32_t start = position_;
    int64_t end = Find("]]>");
    if (end < 0) return GoTo(XmlParseState::ParseError);
    if (static_cast<uint32_t>(end) > start) {
      MakeToken(XmlTokenKind::Text, start, static_cast<uint32_t>(end) - start);
    }
    position_ = static_cast<uint32_t>(end) + 3;
    return GoTo(XmlParseState::ReadContent);
  }
  if (LooksAt("DOCTYPE")) {
    // No internal subset: the declaration ends at the first ">".
    position_ += 7;
    int64_t end = Find(">");
    if (end < 0) return GoTo(XmlParseState::ParseError);
    position_ = static_cast<uint32_t>(end) + 1;
    return GoToContentOrOutside();
  }
  GoTo(XmlParseState::ParseError);
}

void XmlReader::MakeToken(XmlTokenKind kind, uint32_t offset, uint32_t length) {
  int depth = kind == XmlTokenKind::ElementEnd ? stack_depth_ - 1 : stack_depth_;
  uint64_t word = MakeWord(kind, depth, length, offset);
  if (!Dropped(kind, offset, length)) {
    if (kind == XmlTokenKind::ElementStart && depth == 0) {
      if (root_ < 0) {
        root_ = count_;
      } else if (!allow_several_roots_) {
        state_ = XmlParseState::ParseError;
      }
    }
    Store(word, length);
  }
  // The element stack follows dropped elements too, so end tags still pair.
  if (kind == XmlTokenKind::ElementStart) {
    if (stack_depth_ == kMaxOpenElements) {
      state_ = XmlParseState::ParseError;
    } else {
      stack_[stack_depth_++] = word;
    }
  } else if (kind == XmlTokenKind::ElementEnd) {
    if (stack_depth_ == 0) {
      state_ = XmlParseState::ParseError;
      return;
    }
    uint64_t start = stack_[--stack_depth_];
    bool empty_element = length == 1 && buffer_[offset] == '/';
    uint32_t start_length = TokenLength(start);
    if (!empty_element &&
        (std::min(length, kMaxTextLength) != start_length ||
         std::memcmp(buffer_ + TokenOffset(start), buffer_ + offset, start_length) != 0)) {
      state_ = XmlParseState::ParseError;
    }
  }
}

bool XmlReader::Dropped(XmlTokenKind kind, uint32_t offset, uint32_t length) {
  // An attribute drop reaches over the value that follows its name, an
  // instruction drop over the body that follows its target; any other token
  // ends them.
  if (drop_mode_ == DropMode::Attribute || drop_mode_ == DropMode::Instruction) {
    XmlTokenKind continued = drop_mode_ == DropMode::Attribute ? XmlTokenKind::AttributeValue
                                                                : XmlTokenKind::InstructionBody;
    drop_mode_ = DropMode::None;
    if (kind == continued) return true;
  }
  if (drop_mode_ == DropMode::None && filter_ != nullptr &&
      (kind == XmlTokenKind::ElementStart || kind == XmlTokenKind::Text ||
       kind == XmlTokenKind::AttributeName || kind == XmlTokenKind::InstructionTarget) &&
      filter_(kind, stack_depth_, buffer_ + offset, length)) {
    switch (kind) {
      case XmlTokenKind::ElementStart:
        drop_mode_ = DropMode::Element;
        drop_depth_ = stack_depth_;
        break;
      case XmlTokenKind::AttributeName:
        drop_mode_ = DropMode::Attribute;
        return true;
      case XmlTokenKind::InstructionTarget:
        drop_mode_ = DropMode::Instruction;
        return true;
      default:
        return true;  // a text drop covers the one token
    }
  }
  if (drop_mode_ == DropMode::Element) {
    // The drop ends with the element's own end token.
    if (kind == XmlTokenKind::ElementEnd && stack_depth_ - 1 == drop_depth_) {
      drop_mode_ = DropMode::None;
    }
    return true;
  }
  return false;
}

void XmlReader::Store(uint64_t word, uint32_t length) {
  if (TokenKind(word) == XmlTokenKind::Text && count_ > 0 &&
      TokenKind(next_slot_[-1]) == XmlTokenKind::Text) {
    // Texts split only by comments, CDATA sections or dropped tokens become
    // one: the new bytes move up behind the previous text. The merged length
    // saturates like a made one, so it never spills into the offset bits;
    // bytes beyond the saturated length would not be visible and stay put.
    uint64_t& previous = next_slot_[-1];
    uint32_t previous_length = TokenLength(previous);
    uint32_t moved = std::min(length, kMaxTextLength - previous_length);
    std::memmove(buffer_ + TokenOffset(previous) + previous_length,
                 buffer_ + TokenOffset(word), moved);
    previous = (previous & ~(uint64_t{kMaxTextLength} << 12)) |
               (static_cast<uint64_t>(previous_length + moved) << 12);
    return;
  }
  if (next_slot_ == page_end_) {
    int page = count_ / page_size_;
    if (page >= kMaxPages) {
      state_ = XmlParseState::ParseError;
      return;
    }
    pages_[page] = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t) * page_size_));
    if (pages_[page] == nullptr) {
      state_ = XmlParseState::ParseError;
      return;
    }
    next_slot_ = pages_[page];
    page_end_ = next_slot_ + page_size_;
  }
  *next_slot_++ = word;
  ++count_;
}

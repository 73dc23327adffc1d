// A small, non-validating XML reader over 8-bit text.
//
// The reader holds the whole document in one buffer, cuts it into a flat
// table of tokens in a single pass (Parse) and then answers navigation calls
// and path queries (XmlQuery) on that table. Every answer is a token index
// (-1 for none); every text it hands out is a NUL-terminated view into the
// document buffer, which Parse edits in place. No encoding declaration,
// external entity or DOCTYPE is interpreted; failures are a null object or a
// false result, with no message.
//
// Usage: create (OpenFile, FromText, FromBuffer), optionally SetOptions and
// SetTokenFilter, Parse; navigation, queries and the post-passes only after
// Parse returned true; Free last. Documents of 4 GiB or more are refused.
//
// Token word, from the lowest bit: kind (4 bits), depth (8 bits, the number
// of elements open when the token was made), length of the text (20 bits,
// 1048575 for a longer text, whose view then ends after 1048575 bytes),
// offset of the text in the buffer (32 bits).
#pragma once

#include <cstddef>
#include <cstdint>

enum class XmlTokenKind : uint8_t {
  ElementStart = 0,       // the element name (after "<")
  ElementEnd = 1,         // the name after "</"; "/" for an empty-element tag
  Text = 2,               // character data or CDATA content
  AttributeName = 3,
  AttributeValue = 4,     // without its quotes
  InstructionTarget = 5,  // "xml" for '<?xml ...?>'
  InstructionBody = 6,    // the rest of the instruction up to "?>"
  Document = 7,           // always token 0; no text
};

enum class XmlParseState : uint8_t {
  ReadOutside = 0,
  ReadTagOpen = 1,
  ReadElementName = 2,
  ReadEndTagName = 3,
  ReadContent = 4,
  ReadAttributes = 5,
  ReadAttributeValue = 6,
  ReadInstruction = 7,
  ReadMarkup = 8,
  ParseError = 9,
  ParseDone = 10,
};

// Called while parsing for element starts, texts, attribute names and
// instruction targets with the number of open elements and the token's text
// (not NUL-terminated yet). True drops the whole element, the text, the
// attribute with its value, or the instruction with its body.
using XmlTokenFilter = bool (*)(XmlTokenKind kind, int depth, const char* text, uint32_t length);

class XmlReader {
 public:
  // Option bits of SetOptions.
  static constexpr uint32_t kAllowSeveralTopLevelElements = 1;
  static constexpr uint32_t kAllowNoElement = 2;
  static constexpr uint32_t kMaxTextLength = 0xFFFFF;

  // A reader that owns a buffer holding the whole file. Null when the file
  // cannot be opened, is empty or 4 GiB or larger, cannot be read whole, or
  // memory runs out.
  static XmlReader* OpenFile(const char* path);
  // A reader that owns a copy of `text`; `length` 0 means up to the first
  // NUL. Null for a null text, a length of 4 GiB or more, or no memory.
  static XmlReader* FromText(const char* text, size_t length);
  // A reader over the caller's buffer, which must outlive it and have room
  // for a NUL at buffer[length]; `length` 0 means up to the first NUL. Null
  // for a null buffer, a length of 4 GiB or more, or no memory.
  static XmlReader* FromBuffer(char* buffer, size_t length);

  // Stores the option bits; returns whether several top-level elements are
  // allowed.
  bool SetOptions(uint32_t flags);
  void SetTokenFilter(XmlTokenFilter filter);
  // True when the whole document was read without error; then every token
  // text ends with a NUL in place. A reader parses once.
  bool Parse();
  // Frees the buffer when owned, the token table and the reader.
  void Free();

  // Navigation: every call takes token indices and gives -1 (or null, or 0)
  // for an index outside the table or of the wrong kind.
  int RootElement() const;
  // Nearest earlier element start one level up; -1 for a top-level element.
  int Parent(int element) const;
  // First / last element start one level deeper before the element's end.
  int FirstChild(int element) const;
  int LastChild(int element) const;
  // Next / previous element start of the same depth, stopping at the first
  // token of a smaller depth.
  int NextSibling(int element) const;
  int PreviousSibling(int element) const;
  const char* GetElementName(int element) const;
  // The element's first text one level deeper; null when it has none.
  const char* GetElementText(int element) const;
  // Value of the first attribute whose name matches `pattern` (see
  // XmlNameMatches); "" when that name has no value token; null when none
  // matches.
  const char* GetAttributeValue(int element, const char* pattern) const;
  // Body of an instruction target; "" when it has none.
  const char* GetInstructionBody(int target) const;
  // First instruction with exactly this target among the element's direct
  // content, or at top level for the Document token.
  int FindInstruction(int element, const char* target) const;
  // Low 32 bits: offset of the "<" that opens the element; high 32 bits:
  // bytes from there up to and including the byte after the end token's
  // text (the ">" of "</a>" or "<a/>"). 0 for a non-element.
  uint64_t ElementExtent(int element) const;
  // Offset of `pointer` in the buffer; -1 outside the document.
  int64_t OffsetOf(const void* pointer) const;

  // The token table itself. TokenAt and TokenPointer do no range check.
  int TokenCount() const { return count_; }
  uint64_t TokenAt(int index) const { return Token(index); }
  uint64_t* TokenPointer(int index) { return &Token(index); }
  // The token's text (NUL-terminated after Parse); null out of range.
  const char* TokenText(int index) const;

  static XmlTokenKind TokenKind(uint64_t word) { return static_cast<XmlTokenKind>(word & 0xF); }
  static int TokenDepth(uint64_t word) { return static_cast<int>((word >> 4) & 0xFF); }
  static uint32_t TokenLength(uint64_t word) { return (word >> 12) & kMaxTextLength; }
  static uint32_t TokenOffset(uint64_t word) { return static_cast<uint32_t>(word >> 32); }

  // Queries (see XmlQuery for the path syntax).
  // First match of `path` from `context`, or -1.
  int FindFirst(int context, const char* path) const;
  // GetElementText of FindFirst's match, or `default_text` when null.
  const char* GetText(int context, const char* path, const char* default_text) const;
  // Under every match of `path` (from the Document token), the texts of all
  // deeper levels (deep) or of the level just below (shallow): DecodeEntities
  // turns the five predefined entities into their characters, TrimText cuts
  // leading and trailing blanks.
  void DecodeEntities(const char* path, bool deep);
  void TrimText(const char* path, bool deep);

 private:
  enum class DropMode : uint8_t { None, Element, Attribute, Instruction };
  static constexpr int kMaxPages = 64;
  static constexpr int kMaxOpenElements = 128;

  XmlReader(char* buffer, uint64_t length, bool owns_buffer);
  ~XmlReader();
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;

  uint64_t& Token(int index) const { return pages_[index / page_size_][index % page_size_]; }
  bool InTable(int index) const { return index >= 0 && index < count_; }
  bool IsKind(int index, XmlTokenKind kind) const {
    return InTable(index) && TokenKind(Token(index)) == kind;
  }
  // Index of the element's end token, or -1.
  int EndOf(int element) const;

  // Parsing.
  void Step();
  void ReadOutside();
  void ReadTagOpen();
  void ReadElementName();
  void ReadEndTagName();
  void ReadContent();
  void ReadAttributes();
  void ReadAttributeValue();
  void ReadInstruction();
  void ReadMarkup();
  bool AtEnd() const { return position_ >= length_; }
  bool Expect(char c);
  bool LooksAt(const char* text) const;
  void SkipBlanks();
  void SkipName();
  // Offset of the next `terminator` at or after the read position, or -1.
  int64_t Find(const char* terminator) const;
  void GoTo(XmlParseState state);
  // The state after a closing tag, an instruction or a comment.
  void GoToContentOrOutside();
  void MakeToken(XmlTokenKind kind, uint32_t offset, uint32_t length);
  bool Dropped(XmlTokenKind kind, uint32_t offset, uint32_t length);
  void Store(uint64_t word, uint32_t length);

  // Post-passes.
  template <typename Edit>
  void EditTexts(const char* path, bool deep, Edit edit);
  void DecodeText(int index);
  void TrimTextToken(int index);

  int32_t quote_ = 0;
  bool owns_buffer_;
  char* buffer_;
  uint64_t length_;
  uint32_t position_ = 0;
  uint32_t mark_ = 0;
  bool end_of_input_ = false;
  XmlParseState state_ = XmlParseState::ReadOutside;
  DropMode drop_mode_ = DropMode::None;
  uint8_t allow_several_roots_ = 0;
  uint8_t allow_no_element_ = 0;
  int32_t root_ = -1;
  uint64_t* pages_[kMaxPages] = {};
  int32_t count_ = 0;
  int32_t page_size_;
  uint64_t stack_[kMaxOpenElements];
  int32_t stack_depth_ = 0;
  XmlTokenFilter filter_ = nullptr;
  int32_t drop_depth_ = 0;
  // Where the next token goes, and the end of its page.
  uint64_t* next_slot_ = nullptr;
  uint64_t* page_end_ = nullptr;

  // Queries walk the pages directly.
  friend class XmlQuery;
};

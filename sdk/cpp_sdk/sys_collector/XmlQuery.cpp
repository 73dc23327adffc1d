#include "sys_collector/XmlQuery.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "sys_collector/XmlNameRules.h"
#include "sys_collector/XmlReader.h"

XmlQuery* XmlQuery::Create(const XmlReader* reader, int context, const char* path) {
  if (reader == nullptr || path == nullptr) return nullptr;
  if (context < 0 || context >= reader->TokenCount()) return nullptr;
  XmlTokenKind kind = XmlReader::TokenKind(reader->TokenAt(context));
  if (kind != XmlTokenKind::Document && kind != XmlTokenKind::ElementStart) return nullptr;
  XmlQuery* query = new (std::nothrow) XmlQuery;
  if (query == nullptr) return nullptr;
  query->reader_ = reader;
  query->context_ = context;
  query->stop_depth_ = kind == XmlTokenKind::Document ? -1 : 0;
  size_t size = std::strlen(path) + 1;
  query->text_ = static_cast<char*>(std::malloc(size));
  if (query->text_ == nullptr) {
    query->Free();
    return nullptr;
  }
  std::memcpy(query->text_, path, size);
  if (!query->ParsePath(kind == XmlTokenKind::ElementStart)) {
    query->Free();
    return nullptr;
  }
  query->cursor_ = query->context_;
  if (query->step_count_ > 0) query->steps_[0].matches = 0;
  return query;
}

XmlQuery::~XmlQuery() { std::free(text_); }

void XmlQuery::Free() { delete this; }

bool XmlQuery::ParsePath(bool on_element) {
  char* p = text_;
  if (*p == '/') {
    context_ = 0;  // the stop depth stays that of the given context
    ++p;
  } else if (on_element) {
    if (p[0] == '.' && p[1] == '/') p += 2;
    AddStep("*");  // the context element itself
  }
  while (*p != '\0') {
    char* name = p;
    while (*p != '\0' && !XmlIsDelimiter(*p)) ++p;
    if (p == name) return false;  // "//", or a step that starts with a delimiter
    char next = *p;
    *p = '\0';
    Step* step = AddStep(name);
    if (step == nullptr) return false;
    while (next == '[') {
      ++p;
      if (!ParsePredicate(step, p)) return false;
      next = *p;
    }
    if (next != '/') break;  // the rest of the path is ignored
    ++p;
  }
  return true;
}

XmlQuery::Step* XmlQuery::AddStep(const char* name) {
  if (step_count_ == kMaxSteps) return nullptr;
  Step* step = &steps_[step_count_++];
  step->matches = 0;
  step->test_count = 1;
  step->tests[0] = Test{0, TestKind::Name, name, nullptr, 0};
  return step;
}

// Reads one predicate after its "[" and leaves `p` after its "]".
bool XmlQuery::ParsePredicate(Step* step, char*& p) {
  if (step->test_count == kMaxTests) return false;
  Test test{0, TestKind::Child, nullptr, nullptr, 0};
  if (*p >= '0' && *p <= '9') {
    int64_t position = 0;
    while (*p >= '0' && *p <= '9') {
      // A position beyond any count saturates; it never matches.
      if (position <= INT32_MAX) position = position * 10 + (*p - '0');
      ++p;
    }
    if (*p != ']') return false;
    *p++ = '\0';
    test.kind = TestKind::Position;
    test.position = position > INT32_MAX ? INT32_MAX : static_cast<int32_t>(position);
    step->tests[step->test_count++] = test;
    return true;
  }
  // An attribute name ends at any delimiter; a child path may hold "/".
  bool attribute = *p == '@';
  if (attribute) {
    test.kind = TestKind::Attribute;
    ++p;
  }
  test.name = p;
  while (*p != '\0' && !(XmlIsDelimiter(*p) && (attribute || *p != '/'))) ++p;
  char next = *p;
  *p = '\0';
  if (next == '!') {
    test.negated = 1;
    next = *++p;
  }
  if (next == ']') {
    ++p;
  } else if (next == '=') {
    char* value = p + 1;
    char* close = std::strchr(value, ']');
    if (close == nullptr) return false;
    *close = '\0';
    test.value = value;
    p = close + 1;
  } else {
    return false;
  }
  step->tests[step->test_count++] = test;
  return true;
}

int XmlQuery::First() {
  cursor_ = context_;
  matched_ = 0;
  depth_ = 0;
  if (step_count_ > 0) steps_[0].matches = 0;
  return Next();
}

int XmlQuery::Next() {
  const int count = reader_->count_;
  const int page_size = reader_->page_size_;
  while (cursor_ < count) {
    // The tokens of one page lie side by side.
    int page = cursor_ / page_size;
    int base = page * page_size;
    int page_end = base + page_size < count ? base + page_size : count;
    const uint64_t* tokens = reader_->pages_[page];
    for (; cursor_ < page_end; ++cursor_) {
      XmlTokenKind kind = XmlReader::TokenKind(tokens[cursor_ - base]);
      if (kind == XmlTokenKind::ElementStart) {
        if (Enter(cursor_)) return cursor_++;  // the next call resumes after the match
      } else if (kind == XmlTokenKind::ElementEnd && Leave()) {
        cursor_ = count;  // exhausted: further calls give -1 too
        return -1;
      }
    }
  }
  return -1;
}

bool XmlQuery::Enter(int element) {
  bool complete = false;
  if (depth_ == matched_ && matched_ < step_count_) {
    Step& step = steps_[matched_];
    ++step.matches;
    if (Passes(step, element)) {
      ++matched_;
      if (matched_ < step_count_) {
        steps_[matched_].matches = 0;
      } else {
        complete = true;
      }
    }
  }
  ++depth_;
  return complete;
}

bool XmlQuery::Leave() {
  --depth_;
  if (matched_ > depth_) matched_ = depth_;
  return depth_ == stop_depth_;
}

int XmlQuery::Count() {
  int count = 0;
  for (int match = First(); match >= 0; match = Next()) ++count;
  return count;
}

bool XmlQuery::Passes(const Step& step, int element) const {
  for (int i = 0; i < step.test_count; ++i) {
    if (!Passes(step.tests[i], step.matches, element)) return false;
  }
  return true;
}

bool XmlQuery::Passes(const Test& test, int32_t matches, int element) const {
  bool result = false;
  switch (test.kind) {
    case TestKind::Name:
      return XmlNameMatches(test.name, reader_->GetElementName(element));
    case TestKind::Position:
      return matches == test.position;
    case TestKind::Attribute: {
      const char* value = reader_->GetAttributeValue(element, test.name);
      result = value != nullptr && (test.value == nullptr || std::strcmp(value, test.value) == 0);
      break;
    }
    case TestKind::Child: {
      int match = reader_->FindFirst(element, test.name);
      if (match >= 0 && test.value != nullptr) {
        const char* text = reader_->GetElementText(match);
        result = std::strcmp(text != nullptr ? text : "", test.value) == 0;
      } else {
        result = match >= 0;
      }
      break;
    }
  }
  return test.negated ? !result : result;
}

// A path query over a parsed XmlReader, evaluated by one forward scan of the
// token table with counters (no recursion, no node sets).
//
// Path syntax: a leading "/" makes the path absolute (it is searched from the
// Document token; made on an element, only the first top-level element is
// searched). A relative path made on an element starts at the element itself
// (an optional leading "./" is skipped), so the empty path matches the
// element. Steps are names ("*" for any, ":x" for any prefix) separated by
// "/", each followed by predicates:
//   [n]                position among all element children of the parent
//   [@a] [@a!]         attribute a exists / does not
//   [@a=v] [@a!=v]     its value is / is not v (absent counts as "is not")
//   [p] [p!] [p=v] [p!=v]  the same for the text of the first match of the
//                      relative path p from the candidate ("" without text)
// A value runs up to the next "]", quotes included. At most 128 steps of at
// most 8 tests each (the name counts as one); "//" is an error.
#pragma once

#include <cstdint>

class XmlReader;

class XmlQuery {
 public:
  // Null for a null reader or path, a context index out of range or neither
  // the Document token nor an element start, a path that does not parse or
  // is too long, or no memory.
  static XmlQuery* Create(const XmlReader* reader, int context, const char* path);

  // Restarts at the context and returns the first match (an element start
  // index), or -1.
  int First();
  // The next match in document order, or -1; -1 again once exhausted.
  int Next();
  // Number of matches (runs First and Next to the end).
  int Count();
  void Free();

 private:
  static constexpr int kMaxSteps = 128;
  static constexpr int kMaxTests = 8;

  enum class TestKind : int32_t { Name = 0, Position = 1, Attribute = 2, Child = 3 };
  struct Test {
    uint8_t negated;
    TestKind kind;
    const char* name;   // into text_
    const char* value;  // into text_; null when the test has none
    int32_t position;
  };
  struct Step {
    int32_t matches;  // candidates seen since the previous step matched
    int32_t test_count;
    Test tests[kMaxTests];
  };

  XmlQuery() = default;
  ~XmlQuery();
  XmlQuery(const XmlQuery&) = delete;
  XmlQuery& operator=(const XmlQuery&) = delete;

  bool ParsePath(bool on_element);
  Step* AddStep(const char* name);
  bool ParsePredicate(Step* step, char*& cursor);
  // An element start: runs the tests of the next step when the element lies
  // on the matched chain; true when it completes the path.
  bool Enter(int element);
  // An element end; true when the scan leaves the query's context.
  bool Leave();
  bool Passes(const Step& step, int element) const;
  bool Passes(const Test& test, int32_t matches, int element) const;

  const XmlReader* reader_ = nullptr;
  Step steps_[kMaxSteps];
  int32_t step_count_ = 0;
  int32_t context_ = 0;
  int32_t cursor_ = 0;
  int32_t matched_ = 0;
  int32_t depth_ = 0;
  int32_t stop_depth_ = -1;
  char* text_ = nullptr;
};

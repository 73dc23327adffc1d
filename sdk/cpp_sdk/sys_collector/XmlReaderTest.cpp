#include "sys_collector/XmlReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "sys_collector/XmlQuery.h"

namespace {

struct ReaderFree {
  void operator()(XmlReader* reader) const { reader->Free(); }
};
using ReaderPtr = std::unique_ptr<XmlReader, ReaderFree>;

ReaderPtr Parsed(const std::string& text, uint32_t options = 0, XmlTokenFilter filter = nullptr) {
  ReaderPtr reader(XmlReader::FromText(text.data(), text.size()));
  if (reader == nullptr) return nullptr;
  reader->SetOptions(options);
  reader->SetTokenFilter(filter);
  return reader->Parse() ? std::move(reader) : nullptr;
}

const char* KindName(XmlTokenKind kind) {
  switch (kind) {
    case XmlTokenKind::ElementStart: return "start";
    case XmlTokenKind::ElementEnd: return "end";
    case XmlTokenKind::Text: return "text";
    case XmlTokenKind::AttributeName: return "attr";
    case XmlTokenKind::AttributeValue: return "value";
    case XmlTokenKind::InstructionTarget: return "target";
    case XmlTokenKind::InstructionBody: return "body";
    case XmlTokenKind::Document: return "doc";
  }
  return "?";
}

// Every token after the Document token as kind, depth and [text]. Parsing
// ends each text with a NUL that overwrites the byte after it (the "/" of
// '<a/>' included), so names and values are read from the original
// document; texts come from the buffer, where merging moved them.
std::string Dump(const XmlReader& reader, const std::string& original) {
  std::string out;
  for (int i = 1; i < reader.TokenCount(); ++i) {
    uint64_t word = reader.TokenAt(i);
    XmlTokenKind kind = XmlReader::TokenKind(word);
    std::string text = kind == XmlTokenKind::Text
                           ? std::string(reader.TokenText(i), XmlReader::TokenLength(word))
                           : original.substr(XmlReader::TokenOffset(word),
                                             XmlReader::TokenLength(word));
    if (!out.empty()) out += ' ';
    out += KindName(kind) + std::to_string(XmlReader::TokenDepth(word)) + "[" + text + "]";
  }
  return out;
}

// The first token of `kind` whose text is `text`, or -1.
int Find(const XmlReader& reader, XmlTokenKind kind, const std::string& text) {
  for (int i = 0; i < reader.TokenCount(); ++i) {
    if (XmlReader::TokenKind(reader.TokenAt(i)) == kind && text == reader.TokenText(i)) return i;
  }
  return -1;
}

std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<e>";
  for (int i = 0; i < depth; ++i) text += "</e>";
  return text;
}

TEST(XmlReaderTest, TokenTable) {
  constexpr uint32_t kSeveral = XmlReader::kAllowSeveralTopLevelElements;
  constexpr uint32_t kNone = XmlReader::kAllowNoElement;
  const char* kFails = nullptr;
  struct Case {
    std::string text;
    uint32_t options;
    const char* dump;  // null when Parse fails
  } cases[] = {
      {"<a/>", 0, "start0[a] end0[/]"},
      {"<a x=\"1\" y='2'>t</a>", 0,
       "start0[a] attr1[x] value1[1] attr1[y] value1[2] text1[t] end0[a]"},
      {"<a> x </a>", 0, "start0[a] text1[ x ] end0[a]"},
      {"<a> \t\r\n </a>", 0, "start0[a] end0[a]"},
      {"<a>x<!--c-->y<![CDATA[z]]></a>", 0, "start0[a] text1[xyz] end0[a]"},
      {"<a>x<?p?>y</a>", 0, "start0[a] text1[x] target1[p] body1[] text1[y] end0[a]"},
      {"<a><b c=\"d\"><c/>t</b></a>", 0,
       "start0[a] start1[b] attr2[c] value2[d] start2[c] end2[/] text2[t] end1[b] end0[a]"},
      // Byte-order marks: UTF-16 is refused, UTF-8 is skipped.
      {"\xFF\xFE<a/>", 0, kFails},
      {"\xFE\xFF<a/>", 0, kFails},
      {"\xEF\xBB\xBF<a/>", 0, "start0[a] end0[/]"},
      // Structure.
      {"<a></b>", 0, kFails},
      {"<a><b></a></b>", 0, kFails},
      {"<a>", 0, kFails},
      {"</a>", 0, kFails},
      {"<a/><b/>", 0, kFails},
      {"<a/><b/>", kSeveral, "start0[a] end0[/] start0[b] end0[/]"},
      {"", 0, kFails},
      {"", kNone, ""},
      {"<!--c-->", 0, kFails},
      {"<!--c-->", kNone, ""},
      {" \n<?xml version=\"1.0\"?>\n<!--c--><a/>\n ", 0,
       "target0[xml] body0[version=\"1.0\"] start0[a] end0[/]"},
      {"<?xml?><a><?p  b ?></a>", 0,
       "target0[xml] body0[] start0[a] target1[p] body1[b ] end0[a]"},
      {"x<a/>", 0, kFails},
      {"<a/>x", 0, kFails},
      {"<a/><", 0, kFails},
      {"<a></a  >", 0, "start0[a] end0[a]"},
      {"<a></a", 0, kFails},
      // Names: digits, "-", "." and ":" are name characters but cannot start one.
      {"<a-b.c:d1 e:f=\"g\"/>", 0, "start0[a-b.c:d1] attr1[e:f] value1[g] end0[/]"},
      {"<_\xC3\xA9/>", 0, "start0[_\xC3\xA9] end0[/]"},
      {"<1a/>", 0, kFails},
      {"<:a/>", 0, kFails},
      {"< a/>", 0, kFails},
      {"<>", 0, kFails},
      {"<a!/>", 0, kFails},
      {"<a&/>", 0, kFails},
      {"<a></a!>", 0, kFails},
      // Attributes.
      {"<a x=\"1\"y='2'/>", 0, "start0[a] attr1[x] value1[1] attr1[y] value1[2] end0[/]"},
      {"<a x = \"1\" />", 0, "start0[a] attr1[x] value1[1] end0[/]"},
      {"<a x='\"' y=\"'\"/>", 0, "start0[a] attr1[x] value1[\"] attr1[y] value1['] end0[/]"},
      {"<a x=\"\"/>", 0, "start0[a] attr1[x] value1[] end0[/]"},
      {"<a x=1/>", 0, kFails},
      {"<a x/>", 0, kFails},
      {"<a x=\"<\"/>", 0, kFails},
      {"<a x=\"1\"", 0, kFails},
      {"<a/ >", 0, kFails},
      // Comments, CDATA sections, instructions, DOCTYPE.
      {"<a><!--x--->y</a>", 0, "start0[a] text1[y] end0[a]"},
      {"<a><!---->y</a>", 0, "start0[a] text1[y] end0[a]"},
      {"<a><!--x</a>", 0, kFails},
      {"<a><!-x--></a>", 0, kFails},
      {"<a><![CDATA[x]]]></a>", 0, "start0[a] text1[x]] end0[a]"},
      {"<a><![CDATA[<b>&amp;]]></a>", 0, "start0[a] text1[<b>&amp;] end0[a]"},
      {"<a><![CDATA[]]></a>", 0, "start0[a] end0[a]"},
      {"<a><![CDATA[  ]]></a>", 0, "start0[a] text1[  ] end0[a]"},
      {"<a><![CDATA[x</a>", 0, kFails},
      {"<![CDATA[x]]><a/>", 0, kFails},
      {"<a><?p x?" "?></a>", 0, "start0[a] target1[p] body1[x?] end0[a]"},
      {"<a><?p x</a>", 0, kFails},
      {"<?1p?><a/>", 0, kFails},
      {"<?p/ ?><a/>", 0, kFails},
      {"<!DOCTYPE x><x/>", 0, "start0[x] end0[/]"},
      {"<a><!DOCTYPE x>t</a>", 0, "start0[a] text1[t] end0[a]"},
      {"<!DOCTYPE x [<!ENTITY e 'v'>]><x/>", 0, kFails},
      {"<!DOCTYPE x", 0, kFails},
      {"<!foo><a/>", 0, kFails},
      // At most 128 open elements.
      {Nested(128), 0, ""},
      {Nested(129), 0, kFails},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    ReaderPtr reader = Parsed(c.text, c.options);
    if (c.dump == nullptr) {
      EXPECT_EQ(reader, nullptr);
      continue;
    }
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(XmlReader::TokenKind(reader->TokenAt(0)), XmlTokenKind::Document);
    EXPECT_EQ(reader->TokenAt(0) >> 4, 0u);  // depth, length and offset 0
    if (c.text.rfind("<e>", 0) == 0) {
      int last = reader->TokenCount() - 1;
      EXPECT_EQ(XmlReader::TokenDepth(reader->TokenAt(last)), 0);
      EXPECT_EQ(XmlReader::TokenDepth(reader->TokenAt(last / 2)), 127);
      continue;
    }
    EXPECT_EQ(Dump(*reader, c.text), c.dump);
  }
}

TEST(XmlReaderTest, ElementsAttributesAndTexts) {
  ReaderPtr empty = Parsed("<a/>");
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty->GetElementName(1), "a");
  EXPECT_EQ(empty->GetElementText(1), nullptr);

  ReaderPtr reader = Parsed("<a x=\"1\" y='2' ns:z='3' w=''>t<b>u</b>v</a>");
  ASSERT_NE(reader, nullptr);
  int a = reader->RootElement();
  EXPECT_EQ(a, 1);
  EXPECT_STREQ(reader->GetElementName(a), "a");
  EXPECT_STREQ(reader->GetElementText(a), "t");
  EXPECT_STREQ(reader->GetAttributeValue(a, "y"), "2");
  EXPECT_STREQ(reader->GetAttributeValue(a, "w"), "");
  EXPECT_EQ(reader->GetAttributeValue(a, "z"), nullptr);
  EXPECT_STREQ(reader->GetAttributeValue(a, ":z"), "3");
  EXPECT_STREQ(reader->GetAttributeValue(a, ":x"), "1");  // a name without ":" is its own local part
  EXPECT_STREQ(reader->GetAttributeValue(a, "*"), "1");
  EXPECT_EQ(reader->GetAttributeValue(a, nullptr), nullptr);
  // An attribute name whose value token is missing (a token edited by the
  // caller) gives "".
  *reader->TokenPointer(3) = (*reader->TokenPointer(3) & ~uint64_t{0xF}) |
                             static_cast<uint64_t>(XmlTokenKind::Text);
  EXPECT_STREQ(reader->GetAttributeValue(a, "x"), "");
  // Wrong kinds and indices out of range.
  EXPECT_EQ(reader->GetElementName(0), nullptr);
  EXPECT_EQ(reader->GetElementName(2), nullptr);
  EXPECT_EQ(reader->GetElementText(-1), nullptr);
  EXPECT_EQ(reader->GetAttributeValue(reader->TokenCount(), "x"), nullptr);
  EXPECT_EQ(reader->TokenText(reader->TokenCount()), nullptr);
}

TEST(XmlReaderTest, Navigation) {
  const std::string text =
      "<?xml v?><r><?p1 b1?><a k=\"1\"/>t<b><c/><?p2 b2?></b><d/></r><?p3?>";
  ReaderPtr reader = Parsed(text);
  ASSERT_NE(reader, nullptr);
  using K = XmlTokenKind;
  int r = Find(*reader, K::ElementStart, "r"), a = Find(*reader, K::ElementStart, "a");
  int b = Find(*reader, K::ElementStart, "b"), c = Find(*reader, K::ElementStart, "c");
  int d = Find(*reader, K::ElementStart, "d");
  int p1 = Find(*reader, K::InstructionTarget, "p1"), p2 = Find(*reader, K::InstructionTarget, "p2");
  int p3 = Find(*reader, K::InstructionTarget, "p3"), xml = Find(*reader, K::InstructionTarget, "xml");
  int attribute = Find(*reader, K::AttributeName, "k");
  int end = reader->TokenCount();
  EXPECT_EQ(reader->RootElement(), r);

  EXPECT_EQ(reader->Parent(b), r);
  EXPECT_EQ(reader->Parent(c), b);
  EXPECT_EQ(reader->Parent(r), -1);
  EXPECT_EQ(reader->FirstChild(r), a);
  EXPECT_EQ(reader->LastChild(r), d);
  EXPECT_EQ(reader->FirstChild(b), c);
  EXPECT_EQ(reader->LastChild(b), c);
  EXPECT_EQ(reader->FirstChild(a), -1);
  EXPECT_EQ(reader->LastChild(c), -1);
  EXPECT_EQ(reader->NextSibling(a), b);
  EXPECT_EQ(reader->NextSibling(b), d);
  EXPECT_EQ(reader->NextSibling(d), -1);
  EXPECT_EQ(reader->NextSibling(c), -1);  // stops at the end of b
  EXPECT_EQ(reader->PreviousSibling(d), b);
  EXPECT_EQ(reader->PreviousSibling(b), a);
  EXPECT_EQ(reader->PreviousSibling(a), -1);  // stops at r
  EXPECT_EQ(reader->PreviousSibling(r), -1);
  EXPECT_EQ(reader->NextSibling(r), -1);
  for (int index : {-1, 0, attribute, p1, end}) {
    EXPECT_EQ(reader->Parent(index), -1) << index;
    EXPECT_EQ(reader->FirstChild(index), -1) << index;
    EXPECT_EQ(reader->LastChild(index), -1) << index;
    EXPECT_EQ(reader->NextSibling(index), -1) << index;
    EXPECT_EQ(reader->PreviousSibling(index), -1) << index;
    EXPECT_EQ(reader->ElementExtent(index), 0u) << index;
  }

  // Instructions: the direct content of an element, or the top level.
  EXPECT_EQ(reader->FindInstruction(0, "xml"), xml);
  EXPECT_EQ(reader->FindInstruction(0, "p3"), p3);
  EXPECT_EQ(reader->FindInstruction(0, "p1"), -1);
  EXPECT_EQ(reader->FindInstruction(r, "p1"), p1);
  EXPECT_EQ(reader->FindInstruction(r, "p2"), -1);
  EXPECT_EQ(reader->FindInstruction(b, "p2"), p2);
  EXPECT_EQ(reader->FindInstruction(b, "p"), -1);
  EXPECT_EQ(reader->FindInstruction(attribute, "p1"), -1);
  EXPECT_EQ(reader->FindInstruction(end, "p1"), -1);
  EXPECT_EQ(reader->FindInstruction(r, nullptr), -1);
  EXPECT_STREQ(reader->GetInstructionBody(p1), "b1");
  EXPECT_STREQ(reader->GetInstructionBody(p3), "");
  EXPECT_STREQ(reader->GetInstructionBody(xml), "v");
  EXPECT_EQ(reader->GetInstructionBody(r), nullptr);
  EXPECT_EQ(reader->GetInstructionBody(p1 + 1), nullptr);

  // Extents run from "<" through the ">" after the end token's text.
  auto extent = [&](const std::string& from, const std::string& to) {
    uint64_t open = text.find(from);
    uint64_t size = text.find(to, open) + to.size() - open;
    return (size << 32) | open;
  };
  EXPECT_EQ(reader->ElementExtent(b), extent("<b>", "</b>"));
  EXPECT_EQ(reader->ElementExtent(a), extent("<a ", "/>"));
  EXPECT_EQ(reader->ElementExtent(r), extent("<r>", "</r>"));

  EXPECT_EQ(reader->OffsetOf(reader->GetElementName(b)), static_cast<int64_t>(text.find("<b>") + 1));
  EXPECT_EQ(reader->OffsetOf(reader->TokenText(0)), 0);
  EXPECT_EQ(reader->OffsetOf(reader->TokenText(0) + text.size() - 1),
            static_cast<int64_t>(text.size() - 1));
  EXPECT_EQ(reader->OffsetOf(reader->TokenText(0) + text.size()), -1);
  EXPECT_EQ(reader->OffsetOf(reader->TokenText(0) - 1), -1);
  EXPECT_EQ(reader->OffsetOf(&text), -1);
  EXPECT_EQ(reader->TokenPointer(b), reader->TokenPointer(0) + b);
}

TEST(XmlReaderTest, ParseEndsEveryTextInPlace) {
  std::string text = "<a x=\"1\">t</a>??";
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('#');  // the byte after the document receives a NUL
  ReaderPtr reader(XmlReader::FromBuffer(buffer.data(), text.size() - 2));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(buffer[text.size() - 2], '\0');
  ASSERT_TRUE(reader->Parse());
  EXPECT_FALSE(reader->Parse());  // a reader parses once
  EXPECT_EQ(std::string(buffer.data(), text.size() - 2),
            std::string("\0a\0x\0\"1\0>t\0/a\0", 14));
  EXPECT_STREQ(reader->GetAttributeValue(1, "x"), "1");

  // Length 0 reads up to the first NUL.
  ReaderPtr copy(XmlReader::FromText("<b/>\0<c/>", 0));
  ASSERT_NE(copy, nullptr);
  ASSERT_TRUE(copy->Parse());
  EXPECT_EQ(copy->TokenCount(), 3);
  EXPECT_EQ(XmlReader::FromText(nullptr, 3), nullptr);
  EXPECT_EQ(XmlReader::FromBuffer(nullptr, 3), nullptr);
}

TEST(XmlReaderTest, OpenFile) {
  TempDir dir;
  auto write = [&](const std::string& name, const std::string& content) {
    FILE* file = fopen(dir.Sub(name).c_str(), "wb");
    fwrite(content.data(), 1, content.size(), file);
    fclose(file);
    return dir.Sub(name);
  };
  ReaderPtr reader(XmlReader::OpenFile(write("t.xml", "<a><b>x</b></a>").c_str()));
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(reader->Parse());
  EXPECT_STREQ(reader->GetText(0, "/a/b", nullptr), "x");
  EXPECT_EQ(XmlReader::OpenFile(write("empty.xml", "").c_str()), nullptr);
  EXPECT_EQ(XmlReader::OpenFile(dir.Sub("missing.xml").c_str()), nullptr);
  EXPECT_EQ(XmlReader::OpenFile(nullptr), nullptr);
}

TEST(XmlReaderTest, RefusesDocumentsOf4GiB) {
  constexpr uint64_t k4GiB = uint64_t{1} << 32;
  void* map = mmap(nullptr, k4GiB + 1, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  char* buffer = static_cast<char*>(map);
  EXPECT_EQ(XmlReader::FromBuffer(buffer, k4GiB), nullptr);
  EXPECT_EQ(XmlReader::FromText(buffer, k4GiB), nullptr);
  EXPECT_EQ(XmlReader::FromBuffer(buffer, k4GiB + 1), nullptr);
  XmlReader* largest = XmlReader::FromBuffer(buffer, k4GiB - 1);
  EXPECT_NE(largest, nullptr);
  if (largest != nullptr) largest->Free();
  munmap(map, k4GiB + 1);

  // A file of 4 GiB + 1 bytes is refused rather than read as 1 byte.
  TempDir dir;
  for (uint64_t size : {k4GiB, k4GiB + 1}) {
    std::string path = dir.Sub("big" + std::to_string(size));
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "<", 1, 0), 1);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
    EXPECT_EQ(XmlReader::OpenFile(path.c_str()), nullptr) << size;
  }
}

TEST(XmlReaderTest, TokenTableHoldsAtMost64Pages) {
  // Under 64 KiB a page holds 256 tokens: the document token, <r>, one
  // text, </r> and two tokens for each <b/>.
  auto document = [](int children) {
    std::string text = "<r>t";
    for (int i = 0; i < children; ++i) text += "<b/>";
    return text + "</r>";
  };
  constexpr int kFull = (64 * 256 - 4) / 2;
  ASSERT_LT(document(kFull + 1).size(), 65536u);
  ReaderPtr full = Parsed(document(kFull));
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->TokenCount(), 64 * 256);
  // A query walks across every page.
  std::unique_ptr<XmlQuery, void (*)(XmlQuery*)> query(XmlQuery::Create(full.get(), 0, "/r/b"),
                                                       [](XmlQuery* q) { q->Free(); });
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->Count(), kFull);
  EXPECT_EQ(Parsed(document(kFull + 1)), nullptr);
}

TEST(XmlReaderTest, LongTextsSaturate) {
  constexpr uint32_t kMax = XmlReader::kMaxTextLength;
  // A made text longer than the field: the view ends after kMax bytes.
  ReaderPtr made = Parsed("<r>" + std::string(kMax + 10, 'a') + "</r>");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(XmlReader::TokenLength(made->TokenAt(2)), kMax);
  EXPECT_EQ(std::strlen(made->GetElementText(1)), kMax);

  // Merged texts saturate too and leave the offset intact.
  std::string text = "<r>" + std::string(kMax - 5, 'a') + "<!---->" + std::string(10, 'b') +
                     "<![CDATA[ccc]]></r><?p?>";
  ReaderPtr merged = Parsed(text);
  ASSERT_NE(merged, nullptr);
  uint64_t word = merged->TokenAt(2);
  EXPECT_EQ(XmlReader::TokenKind(word), XmlTokenKind::Text);
  EXPECT_EQ(XmlReader::TokenOffset(word), 3u);
  EXPECT_EQ(XmlReader::TokenLength(word), kMax);
  EXPECT_EQ(std::string(merged->GetElementText(1)), std::string(kMax - 5, 'a') + "bbbbb");
  EXPECT_STREQ(merged->TokenText(3), "r");
  EXPECT_STREQ(merged->TokenText(4), "p");
}

// Filters: drop tokens whose text starts with "x".
bool StartsWithX(const char* text, uint32_t length) { return length > 0 && text[0] == 'x'; }

TEST(XmlReaderTest, TokenFilterDropModes) {
  struct Case {
    std::string text;
    XmlTokenFilter filter;
    const char* dump;
  } cases[] = {
      // Whole elements, nested ones of the same name included.
      {"<r><x a=\"1\"><x>t<?p?></x><y/></x><k/></r>",
       [](XmlTokenKind kind, int, const char* text, uint32_t length) {
         return kind == XmlTokenKind::ElementStart && StartsWithX(text, length);
       },
       "start0[r] start1[k] end1[/] end0[r]"},
      // Texts around a dropped element merge.
      {"<r>a<x/>b</r>",
       [](XmlTokenKind kind, int, const char* text, uint32_t length) {
         return kind == XmlTokenKind::ElementStart && StartsWithX(text, length);
       },
       "start0[r] text1[ab] end0[r]"},
      {"<r>xa<k/>b<![CDATA[xc]]></r>",
       [](XmlTokenKind kind, int, const char* text, uint32_t length) {
         return kind == XmlTokenKind::Text && StartsWithX(text, length);
       },
       "start0[r] start1[k] end1[/] text1[b] end0[r]"},
      {"<r xa=\"x\" b=\"2\" xc='3'/>",
       [](XmlTokenKind kind, int, const char* text, uint32_t length) {
         return kind == XmlTokenKind::AttributeName && StartsWithX(text, length);
       },
       "start0[r] attr1[b] value1[2] end0[/]"},
      {"<?xp x?><r><?q x?><?x?></r>",
       [](XmlTokenKind kind, int, const char* text, uint32_t length) {
         return kind == XmlTokenKind::InstructionTarget && StartsWithX(text, length);
       },
       "start0[r] target1[q] body1[x] end0[r]"},
      // The filter sees values and bodies only through their names and targets.
      {"<r a=\"x\"><?p x?></r>",
       [](XmlTokenKind kind, int, const char* text, uint32_t length) {
         return (kind == XmlTokenKind::AttributeValue || kind == XmlTokenKind::InstructionBody) &&
                StartsWithX(text, length);
       },
       "start0[r] attr1[a] value1[x] target1[p] body1[x] end0[r]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ReaderPtr reader = Parsed(c.text, 0, c.filter);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(Dump(*reader, c.text), c.dump);
  }

  // A dropped top-level element does not count as one.
  XmlTokenFilter drop_all = [](XmlTokenKind, int, const char*, uint32_t) { return true; };
  EXPECT_EQ(Parsed("<r/>", 0, drop_all), nullptr);
  ReaderPtr none = Parsed("<r/>", XmlReader::kAllowNoElement, drop_all);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->TokenCount(), 1);
  EXPECT_EQ(none->RootElement(), -1);
  // End tags are still checked inside a dropped element.
  EXPECT_EQ(Parsed("<r><x><a></b></x></r>", 0, drop_all), nullptr);
}

std::vector<std::string> g_filter_calls;

TEST(XmlReaderTest, TokenFilterSeesKindDepthAndText) {
  g_filter_calls.clear();
  XmlTokenFilter record = [](XmlTokenKind kind, int depth, const char* text, uint32_t length) {
    g_filter_calls.push_back(std::string(KindName(kind)) + std::to_string(depth) + "[" +
                             std::string(text, length) + "]");
    return false;
  };
  ASSERT_NE(Parsed("<?x y?><r a=\"v\"> t <b/><![CDATA[c]]></r>", 0, record), nullptr);
  EXPECT_EQ(g_filter_calls, (std::vector<std::string>{"target0[x]", "start0[r]", "attr1[a]",
                                                      "text1[ t ]", "start1[b]", "text1[c]"}));
}

TEST(XmlReaderTest, Options) {
  ReaderPtr reader(XmlReader::FromText("<a/>", 0));
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(reader->SetOptions(XmlReader::kAllowSeveralTopLevelElements));
  EXPECT_FALSE(reader->SetOptions(XmlReader::kAllowNoElement));
  EXPECT_TRUE(reader->SetOptions(3));
  EXPECT_FALSE(reader->SetOptions(0));

  // With several top-level elements the first one stays the root.
  ReaderPtr several = Parsed("<a/><b/>", XmlReader::kAllowSeveralTopLevelElements);
  ASSERT_NE(several, nullptr);
  EXPECT_EQ(several->RootElement(), 1);
  EXPECT_EQ(several->NextSibling(1), 3);
  ReaderPtr none = Parsed("<?p?>", XmlReader::kAllowNoElement);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->RootElement(), -1);
  EXPECT_EQ(none->FindInstruction(0, "p"), 1);
}

TEST(XmlReaderTest, DecodeEntities) {
  const std::string text =
      "<r><a>&lt;&amp;&gt;&quot;&apos; &amp;amp; &#38; &foo; &am<b>&amp;</b></a><a>&lt;</a>"
      "<c>&amp;</c></r>";
  ReaderPtr shallow = Parsed(text);
  ASSERT_NE(shallow, nullptr);
  shallow->DecodeEntities("/r/a", false);
  int a = shallow->FindFirst(0, "/r/a");
  EXPECT_STREQ(shallow->GetElementText(a), "<&>\"' &amp; &#38; &foo; &am");
  EXPECT_EQ(XmlReader::TokenLength(shallow->TokenAt(a + 1)), 27u);
  EXPECT_STREQ(shallow->GetText(a, "b", nullptr), "&amp;");
  EXPECT_STREQ(shallow->GetText(0, "/r/a[2]", nullptr), "<");
  EXPECT_STREQ(shallow->GetText(0, "/r/c", nullptr), "&amp;");

  ReaderPtr deep = Parsed(text);
  ASSERT_NE(deep, nullptr);
  deep->DecodeEntities("/r/a", true);
  EXPECT_STREQ(deep->GetText(0, "/r/a/b", nullptr), "&");
  EXPECT_STREQ(deep->GetText(0, "/r/c", nullptr), "&amp;");

  ReaderPtr simple = Parsed("<a>&amp;</a>");
  ASSERT_NE(simple, nullptr);
  EXPECT_STREQ(simple->GetElementText(1), "&amp;");
  simple->DecodeEntities("/a", false);
  EXPECT_STREQ(simple->GetElementText(1), "&");
  simple->DecodeEntities("a//", false);  // a path that does not parse changes nothing
}

TEST(XmlReaderTest, TrimText) {
  const std::string text = "<r><a> x y <b>\t z \n</b> </a><c> w </c><a><![CDATA[  ]]></a></r>";
  ReaderPtr shallow = Parsed(text);
  ASSERT_NE(shallow, nullptr);
  shallow->TrimText("/r/a", false);
  int a = shallow->FindFirst(0, "/r/a");
  EXPECT_STREQ(shallow->GetElementText(a), "x y");
  EXPECT_EQ(shallow->OffsetOf(shallow->GetElementText(a)),
            static_cast<int64_t>(text.find("x y")));
  EXPECT_EQ(XmlReader::TokenLength(shallow->TokenAt(a + 1)), 3u);
  EXPECT_STREQ(shallow->GetText(a, "b", nullptr), "\t z \n");
  EXPECT_STREQ(shallow->GetText(0, "/r/c", nullptr), " w ");
  EXPECT_STREQ(shallow->GetText(0, "/r/a[3]", nullptr), "");

  ReaderPtr deep = Parsed(text);
  ASSERT_NE(deep, nullptr);
  deep->TrimText("/r/a", true);
  EXPECT_STREQ(deep->GetText(0, "/r/a", nullptr), "x y");
  EXPECT_STREQ(deep->GetText(0, "/r/a/b", nullptr), "z");
  EXPECT_STREQ(deep->GetText(0, "/r/c", nullptr), " w ");
}

}  // namespace

#include "sys_collector/XmlQuery.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sys_collector/XmlReader.h"

namespace {

struct ReaderFree {
  void operator()(XmlReader* reader) const { reader->Free(); }
};
struct QueryFree {
  void operator()(XmlQuery* query) const { query->Free(); }
};
using ReaderPtr = std::unique_ptr<XmlReader, ReaderFree>;
using QueryPtr = std::unique_ptr<XmlQuery, QueryFree>;

ReaderPtr Parsed(const std::string& text, uint32_t options = 0) {
  ReaderPtr reader(XmlReader::FromText(text.data(), text.size()));
  reader->SetOptions(options);
  return reader->Parse() ? std::move(reader) : nullptr;
}

// The matches as name, "#id" when the element has one and "=text" when it
// has a text, separated by spaces; "null" when the query cannot be made.
std::string Matches(const XmlReader& reader, int context, const std::string& path) {
  QueryPtr query(XmlQuery::Create(&reader, context, path.c_str()));
  if (query == nullptr) return "null";
  std::string out;
  for (int match = query->First(); match >= 0; match = query->Next()) {
    if (!out.empty()) out += ' ';
    out += reader.GetElementName(match);
    if (const char* id = reader.GetAttributeValue(match, "id")) out += std::string("#") + id;
    if (const char* text = reader.GetElementText(match)) out += std::string("=") + text;
  }
  return out;
}

std::string Repeat(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

TEST(XmlQueryTest, TaskCommand) {
  ReaderPtr reader =
      Parsed("<Task><Actions><Exec><Command>c.exe</Command></Exec></Actions></Task>");
  ASSERT_NE(reader, nullptr);
  QueryPtr query(XmlQuery::Create(reader.get(), 0, "/Task/Actions/Exec"));
  ASSERT_NE(query, nullptr);
  int exec = query->First();
  EXPECT_STREQ(reader->GetElementName(exec), "Exec");
  EXPECT_EQ(query->Next(), -1);
  EXPECT_EQ(query->Next(), -1);  // exhausted stays exhausted
  EXPECT_STREQ(reader->GetText(exec, "./Command", nullptr), "c.exe");
  EXPECT_STREQ(reader->GetText(exec, "Command", nullptr), "c.exe");
  EXPECT_STREQ(reader->GetText(exec, "./Arguments", "none"), "none");
  EXPECT_STREQ(reader->GetText(exec, "a//b", "bad"), "bad");
  EXPECT_EQ(reader->FindFirst(0, "a//b"), -1);
}

TEST(XmlQueryTest, PathsAndPredicates) {
  ReaderPtr reader = Parsed(
      "<r>"
      "<i id=\"1\" k=\"v\" ns:t=\"x\"><n>one</n><m/></i>"
      "<i id=\"2\" k=\"w\"><n>two</n></i>"
      "<j id=\"3\" k=\"'q'\"><n/></j>"
      "<p:i id=\"4\"/>"
      "<i id=\"5\"><s><n>deep</n></s>five</i>"
      "</r>");
  ASSERT_NE(reader, nullptr);
  struct Case {
    const char* path;
    const char* matches;
  } cases[] = {
      {"/r/i", "i#1 i#2 i#5=five"},
      {"r/i", "i#1 i#2 i#5=five"},
      {"/r/i/", "i#1 i#2 i#5=five"},
      {"/r/i rest is ignored", "i#1 i#2 i#5=five"},
      {"/r/*", "i#1 i#2 j#3 p:i#4 i#5=five"},
      {"/r/:i", "i#1 i#2 p:i#4 i#5=five"},
      {"/:r/:n", ""},
      {"/r/i/n", "n=one n=two"},  // never descendants at other depths
      {"/r/n", ""},
      {"/r/*/*/n", "n=deep"},
      {"/r", "r"},
      {"/x", ""},
      {"", ""},
      {"/", ""},
      // Positions count every element child of the parent.
      {"/r/i[1]", "i#1"},
      {"/r/i[2]", "i#2"},
      {"/r/i[3]", ""},
      {"/r/*[4]", "p:i#4"},
      {"/r/i[5]", "i#5=five"},
      {"/r/*[0]", ""},
      {"/r/*[99999999999]", ""},
      {"/r[1]/i[1]/n[1]", "n=one"},
      // Attributes; values are compared as written, quotes included.
      {"/r/*[@k]", "i#1 i#2 j#3"},
      {"/r/*[@k!]", "p:i#4 i#5=five"},
      {"/r/*[@k=v]", "i#1"},
      {"/r/*[@k!=v]", "i#2 j#3 p:i#4 i#5=five"},
      {"/r/*[@k='q']", "j#3"},
      {"/r/*[@k=q]", ""},
      {"/r/*[@k=]", ""},
      {"/r/*[@:t=x]", "i#1"},
      {"/r/*[@*=4]", "p:i#4"},
      // Child paths; a match without text compares as "".
      {"/r/*[n]", "i#1 i#2 j#3"},
      {"/r/*[n!]", "p:i#4 i#5=five"},
      {"/r/*[n=two]", "i#2"},
      {"/r/*[n!=two]", "i#1 j#3 p:i#4 i#5=five"},
      {"/r/*[n=]", "j#3"},
      {"/r/*[s/n=deep]", "i#5=five"},
      {"/r/*[./s/n]", "i#5=five"},
      {"/r/*[=five]", "i#5=five"},  // the empty child path is the candidate itself
      {"/r/*[x]", ""},
      // Several predicates run in order.
      {"/r/i[@k][2]", "i#2"},
      {"/r/*[@id=2][n=two]", "i#2"},
      {"/r/*[@id=2][n=one]", ""},
      {"/r/*[n][@k!=v][@k!='q']", "i#2"},
      // Syntax errors.
      {"a//b", "null"},
      {"//r", "null"},
      {"/r/[1]", "null"},
      {"/r/i[1", "null"},
      {"/r/i[2x]", "null"},
      {"/r/i[@k", "null"},
      {"/r/i[@k=v", "null"},
      {"/r/i[@k!x]", "null"},
      {"/r/i[n[1]]", "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Matches(*reader, 0, c.path), c.matches) << c.path;
  }
}

TEST(XmlQueryTest, PositionAndSiblings) {
  ReaderPtr reader = Parsed("<a><c/><b id=\"1\"/><b id=\"2\"/></a>");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(Matches(*reader, 0, "/a/b[2]"), "b#1");
  EXPECT_EQ(Matches(*reader, 0, "/a/b[3]"), "b#2");
  EXPECT_EQ(Matches(*reader, 0, "/a/b[1]"), "");
  EXPECT_EQ(Matches(*reader, 0, "/a/b[@id=2]"), "b#2");
}

TEST(XmlQueryTest, QueriesOnAnElement) {
  ReaderPtr reader = Parsed(
      "<a id=\"1\"><x id=\"2\"><y>t</y></x><x id=\"3\"/></a><a id=\"4\"><x id=\"5\"/></a>",
      XmlReader::kAllowSeveralTopLevelElements);
  ASSERT_NE(reader, nullptr);
  int first = reader->RootElement();
  int second = reader->NextSibling(first);
  int x2 = reader->FirstChild(first);
  EXPECT_EQ(Matches(*reader, first, ""), "a#1");
  EXPECT_EQ(Matches(*reader, first, "./"), "a#1");
  EXPECT_EQ(Matches(*reader, first, "x"), "x#2 x#3");  // stops at the end of the element
  EXPECT_EQ(Matches(*reader, first, "./x"), "x#2 x#3");
  EXPECT_EQ(Matches(*reader, second, "x"), "x#5");
  EXPECT_EQ(Matches(*reader, first, "*"), "x#2 x#3");
  EXPECT_EQ(Matches(*reader, x2, "y"), "y=t");
  EXPECT_EQ(Matches(*reader, x2, "../x"), "");
  // An absolute path made on an element searches the first top-level
  // element only; made on the Document token it searches all of them.
  EXPECT_EQ(Matches(*reader, second, "/a/x"), "x#2 x#3");
  EXPECT_EQ(Matches(*reader, 0, "/a/x"), "x#2 x#3 x#5");
  EXPECT_EQ(Matches(*reader, 0, "/a[2]/x"), "x#5");

  // Count restarts every time, position counters included.
  QueryPtr query(XmlQuery::Create(reader.get(), 0, "/a[2]"));
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->Count(), 1);
  EXPECT_EQ(query->Count(), 1);
  EXPECT_EQ(query->Next(), -1);
  // Exhausted at the element's end, a query keeps giving -1.
  QueryPtr scoped(XmlQuery::Create(reader.get(), first, "x"));
  ASSERT_NE(scoped, nullptr);
  EXPECT_EQ(scoped->Count(), 2);
  EXPECT_EQ(scoped->Next(), -1);
  EXPECT_EQ(scoped->Next(), -1);
  EXPECT_NE(scoped->First(), -1);
}

TEST(XmlQueryTest, CreateRefusesBadContexts) {
  ReaderPtr reader = Parsed("<a k=\"v\"><?p?>t</a>");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(XmlQuery::Create(reader.get(), 0, nullptr), nullptr);
  EXPECT_EQ(XmlQuery::Create(nullptr, 0, "/a"), nullptr);
  for (int context : {-1, 2, 3, 4, 6, reader->TokenCount()}) {
    EXPECT_EQ(XmlQuery::Create(reader.get(), context, "/a"), nullptr) << context;
  }
  EXPECT_EQ(Matches(*reader, 1, "/a"), "a=t");
}

TEST(XmlQueryTest, StepAndTestLimits) {
  ReaderPtr reader = Parsed("<a>" + Repeat("<a>", 127) + Repeat("</a>", 127) + "</a>");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(Matches(*reader, 0, Repeat("/a", 128)), "a");
  EXPECT_EQ(Matches(*reader, 0, Repeat("/a", 129)), "null");
  // On an element the implicit first step counts as well.
  EXPECT_EQ(Matches(*reader, 1, Repeat("a/", 126) + "a"), "a");
  EXPECT_EQ(Matches(*reader, 1, Repeat("a/", 127) + "a"), "null");
  // The name test counts as one of the eight tests of a step.
  EXPECT_EQ(Matches(*reader, 0, "/a" + Repeat("[1]", 7)), "a");
  EXPECT_EQ(Matches(*reader, 0, "/a" + Repeat("[@k!]", 7)), "a");
  EXPECT_EQ(Matches(*reader, 0, "/a" + Repeat("[@k!]", 8)), "null");
}

}  // namespace

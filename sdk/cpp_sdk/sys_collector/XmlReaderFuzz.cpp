// Fuzz target of the XML reader: random documents and paths through Parse,
// every navigation call, queries and both post-passes, checking that every
// answer stays inside the token table and every text inside the document.
//
// Input: one byte of options (bits 0-1 the reader's option bits, bit 2 sets a
// token filter, bits 3-7 the kinds it drops), one byte the filter drops on
// (a token whose text starts with it), then the document, then paths, each
// after a 0x01 byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sys_collector/XmlQuery.h"
#include "sys_collector/XmlReader.h"

namespace {

constexpr size_t kMaxPaths = 4;
constexpr int kMaxNavigated = 512;  // navigation is linear per call

const char* g_document = nullptr;
size_t g_length = 0;
uint8_t g_drop_kinds = 0;
char g_drop_byte = 0;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool InDocument(const XmlReader& reader, const char* text) {
  return text == nullptr || *text == '\0' || reader.OffsetOf(text) >= 0;
}

bool Filter(XmlTokenKind kind, int depth, const char* text, uint32_t length) {
  Check(text >= g_document && text + length <= g_document + g_length);
  Check(depth >= 0 && depth <= 128);
  uint8_t bit = static_cast<uint8_t>(kind) < 5 ? 1 << static_cast<uint8_t>(kind) : 0x10;
  return (g_drop_kinds & bit) != 0 && length > 0 && text[0] == g_drop_byte;
}

void CheckTable(const XmlReader& reader) {
  Check(reader.TokenCount() >= 1);
  Check(XmlReader::TokenKind(reader.TokenAt(0)) == XmlTokenKind::Document);
  for (int i = 0; i < reader.TokenCount(); ++i) {
    uint64_t word = reader.TokenAt(i);
    Check(static_cast<int>(XmlReader::TokenKind(word)) <= 7);
    Check(XmlReader::TokenDepth(word) <= 128);
    Check(uint64_t{XmlReader::TokenOffset(word)} + XmlReader::TokenLength(word) <= g_length);
  }
}

bool IsElement(const XmlReader& reader, int index) {
  return index >= 0 && index < reader.TokenCount() &&
         XmlReader::TokenKind(reader.TokenAt(index)) == XmlTokenKind::ElementStart;
}

void Navigate(const XmlReader& reader, int index, const std::vector<std::string>& paths) {
  int count = reader.TokenCount();
  for (int other : {reader.Parent(index), reader.FirstChild(index), reader.LastChild(index),
                    reader.NextSibling(index), reader.PreviousSibling(index)}) {
    Check(other == -1 || IsElement(reader, other));
  }
  if (int child = reader.FirstChild(index); child >= 0) Check(reader.Parent(child) == index);
  if (int child = reader.LastChild(index); child >= 0) Check(reader.Parent(child) == index);
  if (int next = reader.NextSibling(index); next >= 0) {
    Check(reader.PreviousSibling(next) == index);
    Check(reader.Parent(next) == reader.Parent(index));
  }
  Check(InDocument(reader, reader.GetElementName(index)));
  Check(InDocument(reader, reader.GetElementText(index)));
  Check(InDocument(reader, reader.GetInstructionBody(index)));
  Check(InDocument(reader, reader.TokenText(index)));
  for (const char* pattern : {"*", ":a", "a"}) {
    Check(InDocument(reader, reader.GetAttributeValue(index, pattern)));
  }
  int instruction = reader.FindInstruction(index, "xml");
  Check(instruction == -1 ||
        XmlReader::TokenKind(reader.TokenAt(instruction)) == XmlTokenKind::InstructionTarget);
  uint64_t extent = reader.ElementExtent(index);
  Check((extent & 0xFFFFFFFF) + (extent >> 32) <= g_length);
  Check(IsElement(reader, index) == (extent != 0));
  for (const std::string& path : paths) {
    Check(InDocument(reader, reader.GetAttributeValue(index, path.c_str())));
    int match = reader.FindFirst(index, path.c_str());
    Check(match == -1 || (IsElement(reader, match) && match < count));
    Check(InDocument(reader, reader.GetText(index, path.c_str(), nullptr)));
  }
}

void RunQuery(const XmlReader& reader, int context, const std::string& path) {
  XmlQuery* query = XmlQuery::Create(&reader, context, path.c_str());
  if (query == nullptr) return;
  int previous = -1;
  int matches = 0;
  for (int match = query->First(); match >= 0; match = query->Next()) {
    Check(IsElement(reader, match) && match > previous);
    previous = match;
    ++matches;
  }
  Check(query->Next() == -1);
  Check(query->Count() == matches);
  query->Free();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t options = data[0];
  g_drop_kinds = options >> 3;
  g_drop_byte = static_cast<char>(data[1]);
  const char* input = reinterpret_cast<const char*>(data + 2);
  size -= 2;

  const char* separator = static_cast<const char*>(std::memchr(input, 1, size));
  size_t length = separator != nullptr ? static_cast<size_t>(separator - input) : size;
  std::vector<std::string> paths;
  while (separator != nullptr && paths.size() < kMaxPaths) {
    const char* start = separator + 1;
    size_t rest = size - static_cast<size_t>(start - input);
    separator = static_cast<const char*>(std::memchr(start, 1, rest));
    paths.emplace_back(start, separator != nullptr ? static_cast<size_t>(separator - start) : rest);
  }
  if (paths.empty()) paths.push_back("/*/*");

  // The reader works on its own copy, which Parse edits in place.
  std::vector<char> buffer(input, input + length);
  buffer.push_back('\0');
  g_document = buffer.data();
  g_length = length;
  XmlReader* reader = XmlReader::FromBuffer(buffer.data(), length);
  Check(reader != nullptr);
  reader->SetOptions(options & 3);
  if (options & 4) reader->SetTokenFilter(Filter);
  if (!reader->Parse()) {
    reader->Free();
    return 0;
  }
  CheckTable(*reader);
  Check(reader->RootElement() == -1 || IsElement(*reader, reader->RootElement()));

  int count = reader->TokenCount();
  int navigated = count < kMaxNavigated ? count : kMaxNavigated;
  for (int i = -1; i <= navigated; ++i) Navigate(*reader, i, paths);

  for (const std::string& path : paths) {
    RunQuery(*reader, 0, path);
    int elements = 0;
    for (int i = 1; i < count && elements < 8; ++i) {
      if (!IsElement(*reader, i)) continue;
      RunQuery(*reader, i, path);
      ++elements;
    }
  }

  for (bool deep : {false, true}) {
    for (const std::string& path : paths) {
      reader->TrimText(path.c_str(), deep);
      reader->DecodeEntities(path.c_str(), deep);
    }
    CheckTable(*reader);
  }
  for (int i = 0; i < navigated; ++i) Check(InDocument(*reader, reader->GetElementText(i)));
  reader->Free();
  return 0;
}

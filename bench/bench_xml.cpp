// The XML reader beside pugixml on one 100 MB synthetic document of task
// definitions: tokenising it in place, one path query over the parsed
// document, and both together. Both parse a fresh copy of the same buffer in
// place each iteration (the copy is not timed). pugixml runs with
// parse_minimal (no entity decoding, end-of-line normalisation or attribute
// whitespace conversion), since the reader does none of these; it runs the
// same path as XPath. Items are the document's elements.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/RatioReporter.h"
#include "sys_collector/XmlQuery.h"
#include "sys_collector/XmlReader.h"

namespace {

constexpr size_t kDocumentSize = 100 * 1000 * 1000;
constexpr char kPath[] = "/Tasks/Task/Actions/Exec/Command";
constexpr int kElementsPerTask = 8;

struct Document {
  std::string text;
  int tasks = 0;
};

const Document& Synthetic() {
  static const Document document = [] {
    Document d;
    d.text.reserve(kDocumentSize + 4096);
    d.text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tasks>\n";
    char task[1024];
    while (d.text.size() < kDocumentSize) {
      int n = d.tasks++;
      int length = std::snprintf(
          task, sizeof task,
          "  <Task id=\"%d\" enabled=\"%s\">\n"
          "    <RegistrationInfo>\n"
          "      <Author>DOMAIN\\user%d</Author>\n"
          "      <Description>Synthetic task number %d, runs every %d minutes</Description>\n"
          "    </RegistrationInfo>\n"
          "    <!-- generated -->\n"
          "    <Actions Context=\"Author\">\n"
          "      <Exec>\n"
          "        <Command>C:\\Program Files\\Vendor %d\\app%d.exe</Command>\n"
          "        <Arguments>--task %d --quiet</Arguments>\n"
          "      </Exec>\n"
          "    </Actions>\n"
          "  </Task>\n",
          n, n % 3 ? "true" : "false", n % 97, n, n % 60 + 1, n % 13, n, n);
      d.text.append(task, length);
    }
    d.text += "</Tasks>\n";
    return d;
  }();
  return document;
}

// A writable copy of the document with room for the reader's NUL.
class WorkBuffer {
 public:
  WorkBuffer() : bytes_(Synthetic().text.size() + 1) {}
  void Fill() { std::memcpy(bytes_.data(), Synthetic().text.data(), Synthetic().text.size()); }
  void Refill(benchmark::State& state) {
    state.PauseTiming();
    Fill();
    state.ResumeTiming();
  }
  char* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size() - 1; }

 private:
  std::vector<char> bytes_;
};

void SetCounters(benchmark::State& state, bool bytes) {
  const Document& d = Synthetic();
  state.SetItemsProcessed(state.iterations() * (int64_t{d.tasks} * kElementsPerTask + 1));
  if (bytes) state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.text.size()));
}

int KorvaCount(const XmlReader& reader) {
  XmlQuery* query = XmlQuery::Create(&reader, 0, kPath);
  int count = query->Count();
  query->Free();
  return count;
}

size_t PugiCount(const pugi::xml_document& document) {
  return document.select_nodes(kPath).size();
}

void Korva(benchmark::State& state, bool parse, bool query) {
  WorkBuffer work;
  XmlReader* parsed = nullptr;
  if (!parse) {
    work.Fill();
    parsed = XmlReader::FromBuffer(work.data(), work.size());
    if (!parsed->Parse()) state.SkipWithError("parse failed");
  }
  for (auto _ : state) {
    if (parse) {
      work.Refill(state);
      XmlReader* reader = XmlReader::FromBuffer(work.data(), work.size());
      if (!reader->Parse()) state.SkipWithError("parse failed");
      if (query && KorvaCount(*reader) != Synthetic().tasks) state.SkipWithError("wrong count");
      reader->Free();
    } else if (KorvaCount(*parsed) != Synthetic().tasks) {
      state.SkipWithError("wrong count");
    }
  }
  if (parsed != nullptr) parsed->Free();
  SetCounters(state, parse);
}

void Pugi(benchmark::State& state, bool parse, bool query) {
  WorkBuffer work;
  pugi::xml_document document;
  if (!parse) {
    work.Fill();
    if (!document.load_buffer_inplace(work.data(), work.size(), pugi::parse_minimal)) {
      state.SkipWithError("parse failed");
    }
  }
  for (auto _ : state) {
    if (parse) {
      work.Refill(state);
      if (!document.load_buffer_inplace(work.data(), work.size(), pugi::parse_minimal)) {
        state.SkipWithError("parse failed");
      }
      if (query && PugiCount(document) != static_cast<size_t>(Synthetic().tasks)) {
        state.SkipWithError("wrong count");
      }
    } else if (PugiCount(document) != static_cast<size_t>(Synthetic().tasks)) {
      state.SkipWithError("wrong count");
    }
  }
  SetCounters(state, parse);
}

void Register(const char* name, void (*run)(benchmark::State&, bool, bool), bool parse,
              bool query) {
  benchmark::RegisterBenchmark(name, [=](benchmark::State& state) { run(state, parse, query); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  Register("korva/tokenise", Korva, true, false);
  Register("pugixml/tokenise", Pugi, true, false);
  Register("korva/query", Korva, false, true);
  Register("pugixml/query", Pugi, false, true);
  Register("korva/tokenise_and_query", Korva, true, true);
  Register("pugixml/tokenise_and_query", Pugi, true, true);
  return RunBenchmarksWithRatios(argc, argv);
}

// A framework folder for module-host tests, in a test's temporary folder:
// policy documents, products, and signed copies of the recorder module
// library (tests/fixtures/TestRecorderModule.cpp) wherever modules load
// from, with the journal its modules write.
//
// The including target defines KORVA_TEST_RECORDER_MODULE (the signed
// library) and sets KORVA_PUBLISHER_KEY for the signature check.
#pragma once

#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/FileFixtures.h"
#include "support/SignedFiles.h"
#include "support/TempDir.h"

class RecorderFolder {
 public:
  static constexpr char kLibrary[] = "librecorder.so";
  // Bounds a wait only so that a broken test ends.
  static constexpr std::chrono::seconds kWaitLimit{90};

  explicit RecorderFolder(const TempDir& dir) : dir_(dir) {
    CopySignedFile(KORVA_TEST_RECORDER_MODULE, dir_.Sub(kLibrary));
  }

  const std::string& path() const { return dir_.path(); }

  // A module record of the recorder library journaling to journal();
  // `extra` adds members to its policy (", \"answer\": {...}").
  std::string Module(const std::string& id, const std::string& uuid = "recorder",
                     const std::string& extra = "") const {
    return R"({"id": ")" + id + R"(", "uuid": ")" + uuid + R"(", "location": ")" + kLibrary +
           R"(", "policy": {"journal": ")" + journal() + "\"" + extra + "}}";
  }
  // The same as a JSON value, with `policy`'s members (an object or null).
  Json::Value ModuleRecord(const std::string& id, Json::Value policy) const {
    Json::Value module;
    module["id"] = id;
    module["uuid"] = "recorder";
    module["location"] = kLibrary;
    if (!policy.isObject()) policy = Json::Value(Json::objectValue);
    policy["journal"] = journal();
    module["policy"] = policy;
    return module;
  }
  void WritePolicy(const std::string& folder, const std::string& json) const {
    std::filesystem::create_directories(folder);
    WriteFileBytes(folder + "/policy.json", json);
  }
  void WritePolicy(const std::string& json) const { WritePolicy(dir_.path(), json); }
  // A product folder with its policy and a copy of the library.
  void AddProduct(const std::string& id, const std::string& json) const {
    WritePolicy(dir_.Sub("products/" + id), json);
    CopySignedFile(KORVA_TEST_RECORDER_MODULE, dir_.Sub("products/" + id + "/" + kLibrary));
  }

  std::string journal() const { return dir_.Sub("journal"); }
  std::vector<std::string> Journal() const { return ReadLines(journal()); }
  // The policy text module `id` received in Init, parsed.
  Json::Value PolicyOf(const std::string& id) const {
    Json::Value value;
    Json::Reader().parse(ReadFileBytes(journal() + "." + id + ".policy"), value);
    return value;
  }
  // The journal lines that start with `call`, without it.
  std::vector<std::string> Calls(const std::string& call) const {
    std::vector<std::string> lines;
    for (const std::string& line : Journal()) {
      if (line.rfind(call + " ", 0) == 0) lines.push_back(line.substr(call.size() + 1));
    }
    return lines;
  }
  // True once the journal holds `line`.
  bool WaitForLine(const std::string& line) const {
    return WaitFor([&](const std::string& written) { return written == line; });
  }
  // True once the journal holds a line that starts with `prefix`.
  bool WaitForPrefix(const std::string& prefix) const {
    return WaitFor([&](const std::string& written) { return written.rfind(prefix, 0) == 0; });
  }
  // Every journal line, for failure messages.
  std::string Dump() const {
    std::string out;
    for (const std::string& line : Journal()) out += line + "\n";
    return out;
  }

 private:
  template <typename Match>
  bool WaitFor(Match match) const {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& written : Journal()) {
        if (match(written)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  const TempDir& dir_;
};

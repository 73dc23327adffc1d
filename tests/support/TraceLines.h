// The events of a trace file that TraceProvider writes (one JSON object a
// line), read anew on every call, and bounded waits for an event to come.
#pragma once

#include <json/json.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class TraceLines {
 public:
  explicit TraceLines(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  std::vector<Json::Value> Read() const {
    std::vector<Json::Value> events;
    std::ifstream in(path_);
    std::string line;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    while (std::getline(in, line)) {
      Json::Value event;
      if (reader->parse(line.data(), line.data() + line.size(), &event, nullptr)) {
        events.push_back(event);
      }
    }
    return events;
  }

  // The events named `event` whose Function is `function`, in file order.
  std::vector<Json::Value> Find(const std::string& event, const std::string& function) const {
    std::vector<Json::Value> found;
    for (const Json::Value& e : Read()) {
      if (e["event"].asString() == event && e["fields"]["Function"].asString() == function) {
        found.push_back(e);
      }
    }
    return found;
  }

  // The first such event whose fields hold `values` (compared as text);
  // null when none came within a generous bound.
  Json::Value WaitFor(const std::string& event, const std::string& function,
                      const std::vector<std::pair<std::string, std::string>>& values = {}) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      for (const Json::Value& e : Find(event, function)) {
        bool match = true;
        for (const auto& [field, value] : values) match = match && Text(e["fields"][field]) == value;
        if (match) return e;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return Json::Value();
  }

  // A field's value as text, numbers in decimal.
  static std::string Text(const Json::Value& value) {
    if (value.isString()) return value.asString();
    if (value.isUInt64()) return std::to_string(value.asUInt64());
    if (value.isInt64()) return std::to_string(value.asInt64());
    return "";
  }

 private:
  std::string path_;
};

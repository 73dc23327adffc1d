// Builds a nlohmann-json tree from its SAX events, so that what its DOM
// parser does silently is decided here:
//   - a member name met twice in one object either leaves the member
//     holding a discarded value, which no typed read accepts (kMark), or
//     keeps the last value as the DOM parser does (kLastWins);
//   - arrays and objects nested 128 deep, the top-level value counted, end
//     the parse, also inside a value that is dropped.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korva {

class JsonTreeBuilder {
 public:
  using json = nlohmann::json;
  enum class RepeatedMembers { kMark, kLastWins };
  static constexpr size_t kMaxDepth = 128;

  explicit JsonTreeBuilder(RepeatedMembers repeated) : repeated_(repeated) {}

  // The tree built; valid once json::sax_parse returned true.
  json& root() { return root_; }

  // The SAX interface.
  bool null() { return value(json(nullptr)); }
  bool boolean(bool v) { return value(json(v)); }
  bool number_integer(json::number_integer_t v) { return value(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return value(json(v)); }
  bool number_float(json::number_float_t v, const std::string&) { return value(json(v)); }
  bool string(std::string& v) { return value(json(std::move(v))); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(size_t) { return open(json::object()); }
  bool key(std::string& name);
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(json::array()); }
  bool end_array() { return close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  bool value(json v);
  bool open(json container);
  bool close();
  // Puts `v` where the next value goes and returns its place.
  json* place(json v);

  const RepeatedMembers repeated_;
  json root_;
  // The containers being filled, outermost first.
  std::vector<json*> open_;
  // The member that the next value of the innermost object fills.
  json* member_ = nullptr;
  // Nesting of every open container, dropped ones included.
  size_t depth_ = 0;
  // The next value is dropped (it belongs to a repeated member name).
  bool drop_next_ = false;
  // Nesting inside a dropped container; 0 when none is open.
  size_t dropped_depth_ = 0;
};

}  // namespace korva

#include "json/json_tree_builder.h"

#include <utility>

namespace korva {

bool JsonTreeBuilder::key(std::string& name) {
  if (dropped_depth_ > 0) return true;
  json& object = *open_.back();
  if (repeated_ == RepeatedMembers::kMark && object.contains(name)) {
    object[name] = json(json::value_t::discarded);
    drop_next_ = true;
  } else {
    member_ = &object[name];
  }
  return true;
}

bool JsonTreeBuilder::value(json v) {
  if (dropped_depth_ > 0) return true;
  if (drop_next_) {
    drop_next_ = false;
    return true;
  }
  place(std::move(v));
  return true;
}

bool JsonTreeBuilder::open(json container) {
  if (++depth_ >= kMaxDepth) return false;
  if (dropped_depth_ > 0 || drop_next_) {
    drop_next_ = false;
    ++dropped_depth_;
    return true;
  }
  open_.push_back(place(std::move(container)));
  return true;
}

bool JsonTreeBuilder::close() {
  --depth_;
  if (dropped_depth_ > 0) {
    --dropped_depth_;
  } else {
    open_.pop_back();
  }
  return true;
}

JsonTreeBuilder::json* JsonTreeBuilder::place(json v) {
  if (open_.empty()) {
    root_ = std::move(v);
    return &root_;
  }
  json& container = *open_.back();
  if (container.is_array()) {
    container.push_back(std::move(v));
    return &container.back();
  }
  *member_ = std::move(v);
  return member_;
}

}  // namespace korva

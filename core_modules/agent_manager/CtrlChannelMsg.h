// The agent manager's flat JSON texts exchanged with the module that talks
// to the management server: answers are read key by key as texts, and the
// certificate request is written as one object of string members.
//
// A message is used either for reading (made from an answer text, then
// queried) or for writing (made from an empty text, filled, serialized):
// values set are never read back, and the parsed text is never written.
// The write map may hold a secret (the user's secret code): it is wiped
// when the message goes.
#pragma once

#include <json/value.h>

#include <map>
#include <string>

class CtrlChannelMsg {
 public:
  // An empty text parses nothing. Text that is not JSON logs an error; the
  // members read before the error point stay readable.
  explicit CtrlChannelMsg(const std::string& text);
  ~CtrlChannelMsg();
  CtrlChannelMsg(const CtrlChannelMsg&) = delete;
  CtrlChannelMsg& operator=(const CtrlChannelMsg&) = delete;

  // The member as text (numbers as decimal text, booleans "true"/"false");
  // empty for a missing or null member, and, with an error line, for a
  // member that is an object or an array or a text that is not an object.
  std::string GetStringValue(const std::string& key) const;
  void SetStringValue(const std::string& key, const std::string& value);
  // One object of the set pairs in key order (tab-indented, non-ASCII as
  // \u escapes); null when nothing was set.
  std::string Serialize() const;

 private:
  std::map<std::string, std::string> m_values;
  Json::Value m_document;
};

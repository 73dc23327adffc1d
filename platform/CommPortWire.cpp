#include "platform/CommPortWire.h"

#include "platform/RuntimeFolders.h"

namespace comm_port_wire {

std::optional<std::string> SocketPath(std::u16string_view port_name) {
  if (!port_name.empty() && port_name.front() == u'\\') port_name.remove_prefix(1);
  if (port_name.empty() || port_name.size() > 100) return std::nullopt;
  std::string name;
  for (char16_t c : port_name) {
    const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                       (c >= u'0' && c <= u'9') || c == u'{' || c == u'}' || c == u'-';
    if (!plain) return std::nullopt;
    name.push_back(static_cast<char>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c));
  }
  return PortsFolder() + "/" + name;
}

std::string PortsFolder() { return RuntimeFolders::RunDir() + "/ports"; }

}  // namespace comm_port_wire

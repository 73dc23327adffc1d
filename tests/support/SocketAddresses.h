// Socket addresses for tests, from address text and a port in host order.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

inline sockaddr_in Ipv4Endpoint(const char* address, uint16_t port) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = htons(port);
  inet_pton(AF_INET, address, &endpoint.sin_addr);
  return endpoint;
}

inline sockaddr_in6 Ipv6Endpoint(const char* address, uint16_t port) {
  sockaddr_in6 endpoint{};
  endpoint.sin6_family = AF_INET6;
  endpoint.sin6_port = htons(port);
  inet_pton(AF_INET6, address, &endpoint.sin6_addr);
  return endpoint;
}

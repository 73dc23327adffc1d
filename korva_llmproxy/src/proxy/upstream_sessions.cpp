#include "proxy/upstream_sessions.h"

#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace korva::upstream_tls {
namespace {

class SessionStore {
 public:
  ~SessionStore() {
    for (auto& [server, session] : order_) SSL_SESSION_free(session);
  }

  // Takes `session`'s reference.
  void put(const std::string& server, SSL_SESSION* session) {
    std::lock_guard lock(mutex_);
    if (auto found = index_.find(server); found != index_.end()) {
      SSL_SESSION_free(found->second->second);
      order_.erase(found->second);
      index_.erase(found);
    }
    order_.emplace_front(server, session);
    index_[server] = order_.begin();
    if (order_.size() > kSessionCapacity) {
      SSL_SESSION_free(order_.back().second);
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }

  // A new reference to the session of `server`, or null.
  SSL_SESSION* get(const std::string& server) {
    std::lock_guard lock(mutex_);
    auto found = index_.find(server);
    if (found == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, found->second);
    SSL_SESSION_up_ref(found->second->second);
    return found->second->second;
  }

  size_t size() {
    std::lock_guard lock(mutex_);
    return order_.size();
  }

 private:
  using Entry = std::pair<std::string, SSL_SESSION*>;
  std::mutex mutex_;
  std::list<Entry> order_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

void free_store(void*, void* store, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<SessionStore*>(store);
}

void free_server(void*, void* server, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<std::string*>(server);
}

int store_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_store);
  return index;
}

int server_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, free_server);
  return index;
}

SessionStore* store_of(SSL_CTX* config) {
  return static_cast<SessionStore*>(SSL_CTX_get_ex_data(config, store_index()));
}

// A session the server issued: TLS 1.2 at the handshake's end, TLS 1.3 in
// its tickets after it, so only once the certificate was verified. A copy
// is kept: OpenSSL marks the connection's own session spent when the
// connection ends without close_notify, as upstream connections often do,
// which TLS since 1.1 no longer asks.
int on_new_session(SSL* ssl, SSL_SESSION* session) {
  SessionStore* store = store_of(SSL_get_SSL_CTX(ssl));
  const auto* server = static_cast<const std::string*>(SSL_get_ex_data(ssl, server_index()));
  if (store == nullptr || server == nullptr || SSL_SESSION_is_resumable(session) != 1) return 0;
  if (SSL_SESSION* copy = SSL_SESSION_dup(session)) store->put(*server, copy);
  return 0;
}

}  // namespace

bool keep_sessions(SSL_CTX* config) {
  if (store_index() < 0 || server_index() < 0) return false;
  auto* store = new SessionStore;
  if (SSL_CTX_set_ex_data(config, store_index(), store) != 1) {
    delete store;
    return false;
  }
  SSL_CTX_set_session_cache_mode(config, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(config, on_new_session);
  return true;
}

void resume_session(SSL* ssl, const std::string& server) {
  SessionStore* store = store_of(SSL_get_SSL_CTX(ssl));
  if (store == nullptr) return;
  delete static_cast<std::string*>(SSL_get_ex_data(ssl, server_index()));
  auto* name = new std::string(server);
  if (SSL_set_ex_data(ssl, server_index(), name) != 1) {
    delete name;
    return;
  }
  if (SSL_SESSION* session = store->get(server)) {
    SSL_set_session(ssl, session);
    SSL_SESSION_free(session);
  }
}

size_t kept_sessions(SSL_CTX* config) {
  SessionStore* store = store_of(config);
  return store == nullptr ? 0 : store->size();
}

}  // namespace korva::upstream_tls

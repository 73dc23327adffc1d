#include "RsaKeyPool.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>

#include "log/LogUtils.h"

namespace {

// Refill threads run only on a processor no other thread wants
// (SCHED_IDLE): a pool being refilled must not slow the connections it
// serves, and a lower nice value alone still took four processors from the
// proxy in a burst of new connections just after start. Where the policy is
// refused, a nice value low enough to yield in most cases.
constexpr int kRefillNice = 19;

void LowerToIdle() {
  const sched_param none{};
  if (sched_setscheduler(0, SCHED_IDLE, &none) == 0) return;
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kRefillNice);
}

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// Called by OpenSSL as the generation goes on; 0 abandons it.
int ContinueUnlessStopping(EVP_PKEY_CTX* ctx) {
  const auto* stopping = static_cast<const std::atomic<bool>*>(EVP_PKEY_CTX_get_app_data(ctx));
  return stopping != nullptr && stopping->load() ? 0 : 1;
}

// The pools whose threads run. OpenSSL cleans up at exit, possibly before a
// pool that lives until exit is destroyed, so it stops them first. Never
// destroyed, as exit may reach it at any point.
struct RunningPools {
  std::mutex mutex;
  std::set<RsaKeyPool*> pools;
};
RunningPools& Running() {
  static RunningPools* running = new RunningPools;
  return *running;
}

// Held while halting, so a pool being destroyed meanwhile waits in Stop.
void StopRunningPools() {
  std::lock_guard<std::mutex> lock(Running().mutex);
  for (RsaKeyPool* pool : Running().pools) pool->Halt();
  Running().pools.clear();
}

}  // namespace

size_t RsaKeyPool::DefaultThreads() {
  return std::clamp<size_t>(std::thread::hardware_concurrency() / 4, 1, 4);
}

RsaKeyPool::RsaKeyPool(Limits limits) : m_limits(limits) {}

RsaKeyPool::~RsaKeyPool() { Stop(); }

void RsaKeyPool::Start() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_started || m_stopping) return;
  m_started = true;
  static std::once_flag stopAtCleanup;
  std::call_once(stopAtCleanup, [] { OPENSSL_atexit(StopRunningPools); });
  {
    std::lock_guard<std::mutex> running(Running().mutex);
    Running().pools.insert(this);
  }
  for (size_t i = 0; i < m_limits.threads; ++i) m_threads.emplace_back([this] { Refill(); });
}

void RsaKeyPool::Stop() {
  {
    std::lock_guard<std::mutex> running(Running().mutex);
    Running().pools.erase(this);
  }
  Halt();
}

void RsaKeyPool::Halt() {
  std::lock_guard<std::mutex> halting(m_haltMutex);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_wanted.notify_all();
  for (std::thread& thread : m_threads) thread.join();
  m_threads.clear();
}

CertUtils::PKeyPtr RsaKeyPool::Take() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_ready.empty()) {
      CertUtils::PKeyPtr key = std::move(m_ready.front());
      m_ready.pop_front();
      m_wanted.notify_one();
      return key;
    }
  }
  return Generate(false);
}

size_t RsaKeyPool::Ready() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_ready.size();
}

void RsaKeyPool::Refill() {
  LowerToIdle();
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_wanted.wait(lock, [this] {
      return m_stopping || m_ready.size() + m_making < m_limits.capacity;
    });
    if (m_stopping) return;
    ++m_making;
    lock.unlock();
    CertUtils::PKeyPtr key = Generate(true);
    lock.lock();
    --m_making;
    if (key && !m_stopping) m_ready.push_back(std::move(key));
  }
}

CertUtils::PKeyPtr RsaKeyPool::Generate(bool abandonOnStop) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (ctx && abandonOnStop) {
    EVP_PKEY_CTX_set_app_data(ctx.get(), &m_stopping);
    EVP_PKEY_CTX_set_cb(ctx.get(), ContinueUnlessStopping);
  }
  const bool made = ctx && EVP_PKEY_keygen_init(ctx.get()) > 0 &&
                    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), m_limits.bits) > 0 &&
                    EVP_PKEY_keygen(ctx.get(), &key) > 0;
  if (!made && !(abandonOnStop && m_stopping)) {
    KLOG_ERROR("[CertLocal] RSA key generation (%d bits) failed", m_limits.bits);
  }
  return CertUtils::PKeyPtr(made ? key : nullptr);
}

#include "dns_uv_loop.h"

#include <cstdlib>
#include <utility>

#include "log/LogUtils.h"

namespace korva::dns {

DnsUvLoop::~DnsUvLoop() {
  if (m_running) StopLoopThread();
  if (m_loop != nullptr) {
    // An object that was initialised but never stopped still has its async
    // handle; closing it lets the loop close and release its descriptors.
    CloseAsync();
    // Delivers the close notifications of the handles their owners closed
    // after the stop, so that the loop close finds none registered.
    uv_run(m_loop, UV_RUN_NOWAIT);
    // Fails only when an owner left a handle registered on the loop.
    int rc = uv_loop_close(m_loop);
    if (rc != 0) KLOG_WARN("DnsUvLoop: uv_loop_close failed, rc=%d", rc);
    std::free(m_loop);
    m_loop = nullptr;
  }
  std::free(m_async);
  m_async = nullptr;
}

int DnsUvLoop::Init() {
  m_loop = static_cast<uv_loop_t*>(std::calloc(1, sizeof(uv_loop_t)));
  if (m_loop == nullptr) {
    KLOG_ERROR("DnsUvLoop::Init: failed to allocate loop");
    return -1;
  }
  int rc = uv_loop_init(m_loop);
  if (rc != 0) {
    KLOG_ERROR("DnsUvLoop::Init: uv_loop_init failed, rc=%d", rc);
    std::free(m_loop);
    m_loop = nullptr;
    return rc;
  }
  m_async = static_cast<uv_async_t*>(std::calloc(1, sizeof(uv_async_t)));
  if (m_async == nullptr) {
    KLOG_ERROR("DnsUvLoop::Init: failed to allocate async");
    uv_loop_close(m_loop);
    std::free(m_loop);
    m_loop = nullptr;
    return -1;
  }
  rc = uv_async_init(m_loop, m_async, &DnsUvLoop::OnAsyncStatic);
  if (rc != 0) {
    KLOG_ERROR("DnsUvLoop::Init: uv_async_init failed, rc=%d", rc);
    std::free(m_async);
    m_async = nullptr;
    uv_loop_close(m_loop);
    std::free(m_loop);
    m_loop = nullptr;
    return rc;
  }
  m_async->data = this;
  m_initialized = true;
  KLOG_INFO("DnsUvLoop::Init: success");
  return 0;
}

int DnsUvLoop::StartLoopThread() {
  if (!m_initialized) {
    KLOG_ERROR("DnsUvLoop::StartLoopThread: not initialized");
    return -1;
  }
  m_running = true;
  m_thread = std::thread([this] {
    KLOG_INFO("DnsUvLoop: thread started");
    int rc = uv_run(m_loop, UV_RUN_DEFAULT);
    KLOG_INFO("DnsUvLoop: uv_run exited, rc=%d", rc);
  });
  KLOG_INFO("DnsUvLoop::StartLoopThread: success");
  return 0;
}

int DnsUvLoop::StopLoopThread() {
  KLOG_INFO("DnsUvLoop::StopLoopThread: stopping");
  PostTask([this] { uv_stop(m_loop); });
  if (m_thread.joinable()) m_thread.join();
  CloseAsync();
  if (m_loop != nullptr) uv_run(m_loop, UV_RUN_NOWAIT);
  m_running = false;
  KLOG_INFO("DnsUvLoop::StopLoopThread: stopped");
  return 0;
}

void DnsUvLoop::PostTask(Task task) {
  {
    std::lock_guard<std::mutex> lock(m_tasksMutex);
    m_tasks.push_back(std::move(task));
  }
  if (m_async != nullptr) uv_async_send(m_async);
}

void DnsUvLoop::RunPendingTasks() {
  std::deque<Task> tasks;
  {
    std::lock_guard<std::mutex> lock(m_tasksMutex);
    tasks.swap(m_tasks);
  }
  for (Task& task : tasks) task();
}

void DnsUvLoop::CloseAsync() {
  uv_handle_t* handle = reinterpret_cast<uv_handle_t*>(m_async);
  if (m_async != nullptr && !uv_is_closing(handle)) uv_close(handle, &DnsUvLoop::OnCloseAsyncStatic);
}

void DnsUvLoop::OnAsyncStatic(uv_async_t* handle) {
  static_cast<DnsUvLoop*>(handle->data)->RunPendingTasks();
}

void DnsUvLoop::OnCloseAsyncStatic(uv_handle_t*) { KLOG_DEBUG("DnsUvLoop: async handle closed"); }

}  // namespace korva::dns

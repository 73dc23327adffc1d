// The DNS proxy's libuv event loop and the one thread that runs it. Every
// socket and timer event of the proxy is dispatched on that thread; other
// threads hand it work through `PostTask`, which an async handle wakes.
//
// One object serves one run of the proxy: Init, handles registered by the
// listener and the sender, StartLoopThread, StopLoopThread, destruction.
// The owners close their handles after StopLoopThread; the destructor runs
// the loop once more so their close notifications arrive before the loop
// is closed.
#pragma once

#include <uv.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace korva::dns {

class DnsUvLoop {
 public:
  using Task = std::function<void()>;

  DnsUvLoop() = default;
  ~DnsUvLoop();
  DnsUvLoop(const DnsUvLoop&) = delete;
  DnsUvLoop& operator=(const DnsUvLoop&) = delete;

  // 0, -1 when no storage was available, else the negative libuv error.
  int Init();
  uv_loop_t* GetLoop() const { return m_loop; }
  // 0 when the thread was started, -1 when not initialised.
  int StartLoopThread();
  // Stops and joins the loop thread, closes the async handle and runs the
  // loop once more on the calling thread, which delivers what is already
  // waiting on the other handles. Always 0.
  int StopLoopThread();
  bool IsRunning() const { return m_running; }
  // Any thread: runs `task` on the loop thread, in posting order.
  void PostTask(Task task);

 private:
  static void OnAsyncStatic(uv_async_t* handle);
  static void OnCloseAsyncStatic(uv_handle_t* handle);
  void RunPendingTasks();
  void CloseAsync();

  uv_loop_t* m_loop = nullptr;
  uv_async_t* m_async = nullptr;
  std::deque<Task> m_tasks;
  std::mutex m_tasksMutex;
  std::thread m_thread;
  bool m_running = false;
  bool m_initialized = false;
};

}  // namespace korva::dns

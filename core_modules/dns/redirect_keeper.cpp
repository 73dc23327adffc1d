#include "redirect_keeper.h"

#include "log/LogUtils.h"
#include "platform/ThreadName.h"
#include "wfp_sdk.h"

namespace korva::dns {

RedirectKeeper::RedirectKeeper(std::mutex* turn, std::function<void()> enable,
                               std::chrono::milliseconds interval,
                               std::chrono::milliseconds grace)
    : turn_(turn), enable_(std::move(enable)), interval_(interval), grace_(grace) {
  thread_ = std::thread([this] {
    SetCurrentThreadName("dns-redirect");
    Run();
  });
}

RedirectKeeper::~RedirectKeeper() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RedirectKeeper::Run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (wake_.wait_for(lock, interval_, [this] { return stopping_; })) return;
    }
    Check();
  }
}

void RedirectKeeper::Check() {
  std::lock_guard<std::mutex> turn(*turn_);
  const auto now = std::chrono::steady_clock::now();
  if (!away_ && (WfpDriverLost() || !WfpDriverIsConnected())) {
    away_ = true;
    away_logged_ = false;
    away_since_ = now;
    WfpDriverDisconnect();
  }
  if (!away_) return;
  if (WfpDriverServed()) {
    enable_();
    if (!WfpDriverIsConnected()) return;
    const auto away = std::chrono::duration_cast<std::chrono::milliseconds>(now - away_since_);
    KLOG_INFO("RedirectKeeper: redirect device back after %lld ms, DNS redirect enabled again",
              static_cast<long long>(away.count()));
    away_ = false;
    return;
  }
  if (!away_logged_ && now - away_since_ >= grace_) {
    away_logged_ = true;
    KLOG_ERROR("RedirectKeeper: redirect device gone (vundoDrv not running); queries to port 53 "
               "are not redirected to the DNS proxy until it is back");
  }
}

}  // namespace korva::dns

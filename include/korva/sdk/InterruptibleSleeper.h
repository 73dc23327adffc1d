// A pause that another thread can cut short.
//
// The sleeper is one manual-reset event: Sleep waits on it with a time-out,
// Interrupt signals it. A signal stays in force for every running and every
// later Sleep until Reset, so an Interrupt that comes before a Sleep is not
// lost. Any number of threads may sleep at once; one Interrupt wakes them
// all. The sleeper must not be destroyed while a thread is inside Sleep.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>

#include "file/EventHandle.h"
#include "log/LogUtils.h"

class InterruptibleSleeper {
 public:
  InterruptibleSleeper() : mExitEvent(new (std::nothrow) EventHandle(false)) {
    if (!mExitEvent) KLOG_ERROR("InterruptibleSleeper: create exit event failed: %d", errno);
  }
  InterruptibleSleeper(const InterruptibleSleeper&) = delete;
  InterruptibleSleeper& operator=(const InterruptibleSleeper&) = delete;

  // Waits up to `ms` milliseconds (taken as an unsigned 32-bit count, so -1
  // waits until interrupted). True when the whole time passed; false when
  // the pause was interrupted or the wait failed. Without an event it sleeps
  // the whole time and answers true.
  virtual bool Sleep(int64_t ms) {
    const uint32_t wait_ms = static_cast<uint32_t>(ms);
    if (!mExitEvent) {
      KLOG_ERROR("InterruptibleSleeper::Sleep: exit event is nullptr");
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      return true;
    }
    return mExitEvent->Wait(wait_ms) == EventResult::Timeout;
  }

  // Ends every running Sleep and every later one until Reset.
  virtual void Interrupt() {
    if (!mExitEvent) {
      KLOG_ERROR("InterruptibleSleeper::Interrupt: exit event is nullptr");
      return;
    }
    mExitEvent->Set();
  }

  // Lets later Sleeps wait again.
  virtual void Reset() {
    if (!mExitEvent) {
      KLOG_ERROR("InterruptibleSleeper::Reset: exit event is nullptr");
      return;
    }
    mExitEvent->Reset();
  }

  virtual ~InterruptibleSleeper() {
    Interrupt();
    if (mExitEvent) mExitEvent->Close();
  }

 private:
  std::unique_ptr<EventHandle> mExitEvent;
};

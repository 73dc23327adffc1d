// A private D-Bus daemon with a logind stand-in on it: the name
// org.freedesktop.login1 and, for each session id given, the object
// /org/freedesktop/login1/session/<id> with the property LockedHint of
// org.freedesktop.login1.Session, which the test sets. Point
// DBUS_SYSTEM_BUS_ADDRESS at address() to have the code under test ask it.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/PipedChild.h"

class FakeLogindBus {
 public:
  explicit FakeLogindBus(const std::vector<std::string>& session_ids)
      : daemon_({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}) {
    for (const std::string& id : session_ids) locked_[id] = std::make_unique<std::atomic<bool>>();
    address_ = daemon_.WaitForPrefix("unix:");
    if (!address_.empty()) service_ = std::thread([this] { Serve(); });
    // Serving once the name is owned.
    for (int i = 0; i < 500 && !serving_.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~FakeLogindBus() {
    stop_ = true;
    if (service_.joinable()) service_.join();
  }

  bool ok() const { return serving_.load(); }
  const std::string& address() const { return address_; }
  void SetLocked(const std::string& id, bool locked) { *locked_.at(id) = locked; }

 private:
  static int LockedHint(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void* userdata, sd_bus_error*) {
    auto* locked = static_cast<std::atomic<bool>*>(userdata);
    return sd_bus_message_append(reply, "b", static_cast<int>(locked->load()));
  }

  void Serve() {
    static const sd_bus_vtable kSession[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("LockedHint", "b", &FakeLogindBus::LockedHint, 0, 0),
        SD_BUS_VTABLE_END};
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return;
    std::vector<sd_bus_slot*> slots;
    bool ready = sd_bus_set_address(bus, address_.c_str()) >= 0 &&
                 sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0;
    for (auto& [id, locked] : locked_) {
      char* path = nullptr;
      sd_bus_slot* slot = nullptr;
      ready = ready && sd_bus_path_encode("/org/freedesktop/login1/session", id.c_str(), &path) >= 0 &&
              sd_bus_add_object_vtable(bus, &slot, path, "org.freedesktop.login1.Session",
                                       kSession, locked.get()) >= 0;
      free(path);
      slots.push_back(slot);
    }
    ready = ready && sd_bus_request_name(bus, "org.freedesktop.login1", 0) >= 0;
    serving_ = ready;
    while (ready && !stop_.load()) {
      const int processed = sd_bus_process(bus, nullptr);
      if (processed < 0) break;
      if (processed == 0) sd_bus_wait(bus, 50'000);
    }
    for (sd_bus_slot* slot : slots) sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus);
  }

  PipedChild daemon_;
  std::string address_;
  std::map<std::string, std::unique_ptr<std::atomic<bool>>> locked_;
  std::atomic<bool> serving_{false};
  std::atomic<bool> stop_{false};
  std::thread service_;
};

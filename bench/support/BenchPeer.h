// A copy of the running benchmark program started as a peer process: it gets
// `args`, prints "ready <number>" on its standard output once it serves, and
// ends when its standard input closes (when the BenchPeer goes).
#pragma once

#include <memory>
#include <string>
#include <vector>

class ChildProcess;

class BenchPeer {
 public:
  // Starts the peer and waits for its ready line; aborts when it never comes.
  explicit BenchPeer(const std::vector<std::string>& args);
  ~BenchPeer();
  BenchPeer(const BenchPeer&) = delete;
  BenchPeer& operator=(const BenchPeer&) = delete;

  // The number of the peer's ready line (a port, say).
  int ready_value() const { return ready_value_; }

 private:
  std::unique_ptr<ChildProcess> child_;
  int input_ = -1;
  int ready_value_ = 0;
};

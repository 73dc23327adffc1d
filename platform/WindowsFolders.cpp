#include "platform/WindowsFolders.h"

#include <mutex>

#include "platform/RuntimeFolders.h"

namespace {

std::mutex& TableMutex() {
  static std::mutex* const mutex = new std::mutex;
  return *mutex;
}

// Guarded by TableMutex().
WindowsFolders& Table() {
  static WindowsFolders* const table = new WindowsFolders;
  return *table;
}

}  // namespace

WindowsFolders WindowsFolders::Current() {
  WindowsFolders folders;
  {
    std::lock_guard<std::mutex> lock(TableMutex());
    folders = Table();
  }
  if (folders.tasks.empty()) folders.tasks = RuntimeFolders::StateDir() + "/tasks";
  return folders;
}

void WindowsFolders::Install(const WindowsFolders& folders) {
  std::lock_guard<std::mutex> lock(TableMutex());
  Table() = folders;
}

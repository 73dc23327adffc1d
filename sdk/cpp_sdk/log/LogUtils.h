// The log of one image (the executable or one module library).
//
// Lines are filtered by level, formatted as
//   [<local time with ms>][<level>] [<thread id>] <message>
// and sent to standard output (see ConsoleWriter), to the file sink, or to
// both. A module
// library installs a callback instead and hands its bare messages to the
// host, which writes them into the host's log.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "log/ConsoleWriter.h"
#include "log/IFileLogger.h"

enum KorvaLogLevel : int32_t {
  KORVA_LOG_DEBUG = 0,
  KORVA_LOG_INFO = 1,
  KORVA_LOG_WARN = 2,
  KORVA_LOG_ERROR = 3,
};

// Output modes.
constexpr int kLogOutputFile = 0;
constexpr int kLogOutputConsole = 1;
constexpr int kLogOutputBoth = 2;

// Message buffer: at most 8191 characters of message text and the NUL.
constexpr size_t kLogMessageBufferSize = 8192;
constexpr size_t kLogLineBufferSize = 8691;
// LogLong's pieces: with their "[i/k] " prefix they fit one message.
constexpr size_t kLogLongPieceSize = 8128;

using LogCallback = std::function<void(char* message, KorvaLogLevel level)>;

struct LogInitConfig {
  std::string level;      // "debug", "info", "warn", "error"
  std::string base_path;  // empty: <root>/logs/<log name>
  int32_t max_file_size_mb = 0;
  int32_t backup_count = 0;
};

#define KORVA_PRINTF_FORMAT(fmt_index, first_arg) \
  __attribute__((format(printf, fmt_index, first_arg)))

class LogUtils {
 public:
  // The image's log object, made on first use. It stays valid until the
  // process ends: at image exit it is shut down (sink written and closed,
  // callback dropped) and later calls do nothing.
  static LogUtils* GetInstance();

  void LogDebug(const char* file, uint32_t line, const char* func, const char* format, ...)
      KORVA_PRINTF_FORMAT(5, 6);
  void LogInfo(const char* file, uint32_t line, const char* func, const char* format, ...)
      KORVA_PRINTF_FORMAT(5, 6);
  void LogInfoFlush(const char* file, uint32_t line, const char* func, const char* format, ...)
      KORVA_PRINTF_FORMAT(5, 6);
  void LogWarn(const char* file, uint32_t line, const char* func, const char* format, ...)
      KORVA_PRINTF_FORMAT(5, 6);
  void LogError(const char* file, uint32_t line, const char* func, const char* format, ...)
      KORVA_PRINTF_FORMAT(5, 6);
  // Written whatever the threshold, with the level name "Debug".
  void LogForce(const char* file, uint32_t line, const char* func, const char* format, ...)
      KORVA_PRINTF_FORMAT(5, 6);

  // A message of any length at `level` (0 to 3): one line when it holds at
  // most kLogLongPieceSize characters, else pieces of that size, each line
  // "[i/k] " and the piece. Pieces of another thread may come between them.
  void LogLong(int level, const char* file, uint32_t line, const char* func, const char* format,
               ...) KORVA_PRINTF_FORMAT(6, 7);

  // Stores threshold and output mode and opens the sink's file. Returns -1
  // when a callback is installed (nothing changes) or the file cannot be
  // opened, 0 otherwise.
  int Init(const std::string& base_path, int threshold, int output_mode, int max_file_size_mb,
           int backup_count);
  // Derives the base path (<root>/logs/<name> unless the config names one)
  // and the threshold from the config, creates the log folder and calls
  // `Init` with both outputs.
  int InitLog(const LogInitConfig& config, const std::string& log_name,
              const std::string& root_folder);
  // Installs the callback when none is installed; a second one is dropped.
  int SetLogCallback(LogCallback callback);
  void SetFileMode(const std::string& mode);
  void SetMaxFileSize(int size_mb);

  // Threshold for a level word: "debug" 0, "warn" 2, "error" 3, else 1.
  static int LevelFromWord(const std::string& word);

  // Image exit: writes and releases the sink, drops the callback; later
  // calls do nothing.
  void Shutdown();
  // Writes the console lines that wait: before something else is printed
  // to standard output or read from it, and before a message or a child
  // process goes to another process that may write to the same terminal.
  void FlushConsole() { console_.Flush(); }

  // For tests: back to the state of a new object, optionally with another
  // sink.
  void ResetForTesting(std::shared_ptr<IFileLogger> sink = nullptr);

 private:
  LogUtils();
  ~LogUtils() = delete;

  void Logout(const char* file, uint32_t line, const char* func, const char* format,
              va_list args, KorvaLogLevel level, bool flush);
  // Logout with its arguments in place.
  void LogoutArgs(const char* file, uint32_t line, const char* func, KorvaLogLevel level,
                  bool flush, const char* format, ...) KORVA_PRINTF_FORMAT(7, 8);
  bool Admits(KorvaLogLevel level) const { return level >= threshold_; }

  // Both are swapped whole while other threads log: a logging thread takes
  // its own reference for the line it writes.
  std::atomic<std::shared_ptr<IFileLogger>> sink_;
  std::atomic<bool> destroyed_{false};
  int32_t output_mode_ = kLogOutputConsole;
  int32_t threshold_ = KORVA_LOG_DEBUG;
  static constexpr char kLevelNames[4][10] = {"Debug", "Info", "Warning", "Error"};
  std::atomic<std::shared_ptr<const LogCallback>> callback_;
  ConsoleWriter console_{1};
};

// Shorthands that pass the caller's file, line and function.
#define KLOG_DEBUG(...) LogUtils::GetInstance()->LogDebug(__FILE__, __LINE__, __func__, __VA_ARGS__)
#define KLOG_INFO(...) LogUtils::GetInstance()->LogInfo(__FILE__, __LINE__, __func__, __VA_ARGS__)
#define KLOG_INFO_FLUSH(...) \
  LogUtils::GetInstance()->LogInfoFlush(__FILE__, __LINE__, __func__, __VA_ARGS__)
#define KLOG_WARN(...) LogUtils::GetInstance()->LogWarn(__FILE__, __LINE__, __func__, __VA_ARGS__)
#define KLOG_ERROR(...) LogUtils::GetInstance()->LogError(__FILE__, __LINE__, __func__, __VA_ARGS__)
#define KLOG_FORCE(...) LogUtils::GetInstance()->LogForce(__FILE__, __LINE__, __func__, __VA_ARGS__)

#include "log/LogUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "base/TimeUtils.h"
#include "file/FileUtils.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "log/FileLogger.h"
#include "log/LogMessageFormatter.h"
#include "platform/RegistryHiveFile.h"

namespace {

// Shuts the image's log down at image exit. The object itself is never
// freed, so code that still logs during exit finds the destroyed flag set
// instead of a destroyed object.
struct LogShutdownAtExit {
  ~LogShutdownAtExit() { LogUtils::GetInstance()->Shutdown(); }
};

// The bytes a line must not contain: BEL, BS, TAB, LF, VT, FF, CR and DEL.
constexpr char kControlBytes[] = "\a\b\t\n\v\f\r\x7f";

// Replaces the control bytes of the NUL-ended `text` by "_"; answers its
// length. strcspn finds them (and the end) far faster than a byte loop.
size_t CleanControlBytes(char* text) {
  size_t length = strcspn(text, kControlBytes);
  while (text[length] != '\0') {
    text[length] = '_';
    length += 1 + strcspn(text + length + 1, kControlBytes);
  }
  return length;
}

// Appends `length` bytes of `text` at `out`; answers the end.
char* Append(char* out, const char* text, size_t length) {
  memcpy(out, text, length);
  return out + length;
}

// What the log keeps per thread lives in thread-local storage without a
// destructor: the C library destroys the main thread's thread_local objects
// before it runs the atexit handlers and static destructors, and those may
// still log.
template <size_t N>
struct ThreadText {
  char text[N];
  size_t length = 0;
};
static_assert(std::is_trivially_destructible_v<ThreadText<1>>);

// Writes the calling thread's kernel thread id as decimal text at `out`
// (at most 20 bytes), looked up once per thread. Answers the end.
char* WriteThreadId(char* out) {
  thread_local ThreadText<20> id;
  if (id.length == 0) {
    id.length = static_cast<size_t>(
        std::to_chars(id.text, id.text + sizeof(id.text), static_cast<long>(gettid())).ptr -
        id.text);
  }
  return Append(out, id.text, id.length);
}

// Writes the line's time stamp, "<local date and time>.<ms>", at `out` (at
// most 52 bytes); nothing when the clock cannot be converted. The
// milliseconds always have three digits, unlike TimeUtils::FormatTime's, so
// that lines of one second sort and read in the order they were written. Answers the end. The local-time conversion and strftime cost
// more than the rest of a line, so the text up to the second is kept per
// thread and reused while the second is the same.
char* WriteStamp(char* out) {
  thread_local int64_t second = -1;
  thread_local ThreadText<48> second_text;
  const int64_t now_ms = TimeUtils::GetCurrentTimeMs();
  if (now_ms / 1000 != second) {
    second = now_ms / 1000;
    const std::string text = TimeUtils::FormatTime(second * 1000, false, TimeStampFormat, false);
    second_text.length = text.size() <= sizeof(second_text.text) ? text.size() : 0;
    memcpy(second_text.text, text.data(), second_text.length);
  }
  if (second_text.length == 0) return out;
  out = Append(out, second_text.text, second_text.length);
  *out++ = '.';
  const unsigned ms = static_cast<unsigned>(now_ms % 1000);
  *out++ = static_cast<char>('0' + ms / 100);
  *out++ = static_cast<char>('0' + ms / 10 % 10);
  *out++ = static_cast<char>('0' + ms % 10);
  return out;
}

}  // namespace

LogUtils* LogUtils::GetInstance() {
  // In the image's own storage, not on the heap: a module library's log goes
  // with the library when it is closed.
  alignas(LogUtils) static unsigned char storage[sizeof(LogUtils)];
  static LogUtils* instance = new (storage) LogUtils();
  static LogShutdownAtExit shutdown_at_exit;
  return instance;
}

namespace {

// A registry hive file the platform found broken and set aside.
void LogBrokenHive(const std::string& path, const std::string& aside) {
  KLOG_ERROR("[Registry] hive file %s is unreadable: kept as %s; the hive starts empty",
             path.c_str(), aside.c_str());
}

}  // namespace

LogUtils::LogUtils() : sink_(std::make_shared<FileLogger>()) {
  RegistryHiveFile::SetBrokenNotice(LogBrokenHive);
}

void LogUtils::Shutdown() {
  if (destroyed_.exchange(true)) return;
  // A thread that is logging keeps the callback or sink it took until it is
  // done with it.
  callback_.store(nullptr);
  sink_.store(nullptr);
  console_.Stop();
}

void LogUtils::ResetForTesting(std::shared_ptr<IFileLogger> sink) {
  console_.Flush();
  callback_.store(nullptr);
  output_mode_ = kLogOutputConsole;
  threshold_ = KORVA_LOG_DEBUG;
  sink_.store(sink ? std::move(sink) : std::make_shared<FileLogger>());
  destroyed_.store(false);
}

#define KORVA_LOG_LEVEL_OPERATION(name, level, flush, test_threshold)     \
  void LogUtils::name(const char* file, uint32_t line, const char* func,   \
                      const char* format, ...) {                           \
    if (destroyed_.load()) return;                                         \
    if (test_threshold && !Admits(level)) return;                          \
    va_list args;                                                          \
    va_start(args, format);                                                \
    Logout(file, line, func, format, args, level, flush);                  \
    va_end(args);                                                          \
  }

KORVA_LOG_LEVEL_OPERATION(LogDebug, KORVA_LOG_DEBUG, false, true)
KORVA_LOG_LEVEL_OPERATION(LogInfo, KORVA_LOG_INFO, false, true)
KORVA_LOG_LEVEL_OPERATION(LogInfoFlush, KORVA_LOG_INFO, true, true)
KORVA_LOG_LEVEL_OPERATION(LogWarn, KORVA_LOG_WARN, true, true)
KORVA_LOG_LEVEL_OPERATION(LogError, KORVA_LOG_ERROR, true, true)
KORVA_LOG_LEVEL_OPERATION(LogForce, KORVA_LOG_DEBUG, true, false)

#undef KORVA_LOG_LEVEL_OPERATION

void LogUtils::Logout(const char* file, uint32_t line, const char* func, const char* format,
                      va_list args, KorvaLogLevel level, bool flush) {
  char message[kLogMessageBufferSize];
  int formatted = LogMessageFormatter::Format(message, sizeof(message), format, args);
  if (formatted < 0 || static_cast<size_t>(formatted) >= sizeof(message)) {
    // Cut at 8191 characters (vsnprintf already left the NUL there).
    message[sizeof(message) - 1] = '\0';
    LogWarn(file, line, func, "[Logout]vsnprintf_s format string to buffer code: %d", -1);
  }
  // A %c of NUL ends the message there.
  const size_t length = CleanControlBytes(message);

  if (const std::shared_ptr<const LogCallback> callback = callback_.load()) {
    (*callback)(message, level);
    return;
  }

  // "[<stamp>][<level>] [<thread id>] <message>": the prefix (under 100
  // bytes) fits the room the line buffer has beyond a message.
  char out[kLogLineBufferSize];
  char* end = out;
  *end++ = '[';
  end = WriteStamp(end);
  end = Append(end, "][", 2);
  end = Append(end, kLevelNames[level], strlen(kLevelNames[level]));
  end = Append(end, "] [", 3);
  end = WriteThreadId(end);
  end = Append(end, "] ", 2);
  end = Append(end, message, length);

  if (output_mode_ != kLogOutputFile) {
    *end = '\n';
    console_.Write(out, static_cast<size_t>(end - out) + 1, flush);
  }
  *end = '\0';
  if (output_mode_ != kLogOutputConsole && !destroyed_.load()) {
    if (const std::shared_ptr<IFileLogger> sink = sink_.load()) sink->Write(flush, out);
  }
}

void LogUtils::LogoutArgs(const char* file, uint32_t line, const char* func, KorvaLogLevel level,
                          bool flush, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Logout(file, line, func, format, args, level, flush);
  va_end(args);
}

void LogUtils::LogLong(int level, const char* file, uint32_t line, const char* func,
                       const char* format, ...) {
  if (level < KORVA_LOG_DEBUG || level > KORVA_LOG_ERROR) return;
  const KorvaLogLevel logLevel = static_cast<KorvaLogLevel>(level);
  if (destroyed_.load() || !Admits(logLevel)) return;

  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) {
    va_end(args);
    return;
  }
  std::string text(static_cast<size_t>(length), '\0');
  const int written = vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  if (written != length) {
    LogoutArgs(file, line, func, KORVA_LOG_WARN, true,
               "[LogLong]vsnprintf_s format string to content code: %d", written);
    return;
  }

  const bool flush = logLevel >= KORVA_LOG_WARN;
  const size_t pieces = (text.size() + kLogLongPieceSize - 1) / kLogLongPieceSize;
  for (size_t i = 0; i * kLogLongPieceSize < text.size(); ++i) {
    const char* piece = text.data() + i * kLogLongPieceSize;
    const int pieceLength =
        static_cast<int>(std::min(kLogLongPieceSize, text.size() - i * kLogLongPieceSize));
    if (pieces == 1) {
      LogoutArgs(file, line, func, logLevel, flush, "%s", piece);
    } else {
      LogoutArgs(file, line, func, logLevel, flush, "[%zu/%zu] %.*s", i + 1, pieces, pieceLength,
                 piece);
    }
  }
}

int LogUtils::LevelFromWord(const std::string& word) {
  if (word == "debug") return KORVA_LOG_DEBUG;
  if (word == "warn") return KORVA_LOG_WARN;
  if (word == "error") return KORVA_LOG_ERROR;
  return KORVA_LOG_INFO;
}

int LogUtils::Init(const std::string& base_path, int threshold, int output_mode,
                   int max_file_size_mb, int backup_count) {
  if (callback_.load()) return -1;
  threshold_ = threshold;
  output_mode_ = output_mode;
  setvbuf(stdout, nullptr, _IONBF, 0);
  const std::shared_ptr<IFileLogger> sink = sink_.load();
  return sink ? sink->Init(base_path, max_file_size_mb, backup_count) : -1;
}

int LogUtils::InitLog(const LogInitConfig& config, const std::string& log_name,
                      const std::string& root_folder) {
  std::string log_dir = root_folder + FileUtils::JoinPath({"logs"}, true, true);
  if (access(log_dir.c_str(), F_OK) != 0) mkdir(log_dir.c_str(), 0750);

  std::string base_path = config.base_path.empty() ? log_dir + log_name : config.base_path;
  int threshold = LevelFromWord(config.level);
  LogInfo(__FILE__, __LINE__, __func__, "Init Log dir = %s", base_path.c_str());
  return Init(base_path, threshold, kLogOutputBoth, config.max_file_size_mb, config.backup_count);
}

int LogUtils::SetLogCallback(LogCallback callback) {
  if (!callback) return 0;
  std::shared_ptr<const LogCallback> none;
  callback_.compare_exchange_strong(none,
                                    std::make_shared<const LogCallback>(std::move(callback)));
  return 0;
}

void LogUtils::SetFileMode(const std::string& mode) {
  if (const std::shared_ptr<IFileLogger> sink = sink_.load()) sink->SetFileMode(mode);
}

void LogUtils::SetMaxFileSize(int size_mb) {
  if (const std::shared_ptr<IFileLogger> sink = sink_.load()) sink->SetMaxFileSize(size_mb);
}

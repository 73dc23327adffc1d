#include "log/FileLogger.h"

int FileLogger::Init(const std::string&, int, int) { return -1; }

void FileLogger::SetMaxFileSize(int) {}

void FileLogger::Write(bool, const char*) {}

void FileLogger::SetFileMode(const std::string&) {}

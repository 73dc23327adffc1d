// Names the calling thread (at most 15 bytes are kept), so that ps -L, gdb
// and /proc/<pid>/task/<tid>/comm tell a component's threads apart.
#pragma once

void SetCurrentThreadName(const char* name);

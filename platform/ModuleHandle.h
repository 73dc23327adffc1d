// The handle of a loaded library, as the Windows loader names it. On Linux
// it is the handle dlopen returns.
#pragma once

using HMODULE = void*;

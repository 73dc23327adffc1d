// Windows code-page identifiers that the SDK's text conversions take.
//
// The ANSI code page of this platform is UTF-8, so the ANSI, OEM and
// thread code pages all name UTF-8 here.
#pragma once

#include <cstdint>

constexpr uint32_t CP_ACP = 0;
constexpr uint32_t CP_OEMCP = 1;
constexpr uint32_t CP_THREAD_ACP = 3;
constexpr uint32_t CP_UTF8 = 65001;

// Start-up of the pattern library inside a Korva image.
#pragma once

#include "filter/FilterHooks.h"

// Hooks that send the library's error and info lines to the image's log
// (`LogUtils`) and take memory from malloc.
const filter_hooks* filter_host_hooks();

// What the host calls once at start-up, before any thread logs a command
// line: installs `filter_host_hooks` and builds the anonymiser. 0, or -1 (the
// reason is in the log; masking then leaves texts unchanged).
int filter_host_init();

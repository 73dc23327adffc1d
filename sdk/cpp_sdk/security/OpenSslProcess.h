// OpenSSL's set-up for a whole process.
#pragma once

namespace korva {

// Initialises OpenSSL without its clean-up at exit. Call it first in main,
// before any library uses OpenSSL.
//
// The clean-up would run while other threads (gRPC's among them) may still
// be using OpenSSL, and it removes the thread-exit hook that frees each
// thread's error queue, so such a thread's queue was lost when it ended
// after the clean-up; the system reclaims everything at exit anyway.
// False when OpenSSL could not be initialised.
bool InitOpenSslForProcess();

}  // namespace korva

// Runs test code against a private copy of /etc, so that it may add, change
// and remove accounts with the real tools (useradd, usermod, chpasswd)
// without touching the host's.
//
// The body runs in a child process with a mount namespace of its own, in
// which a copy of /etc is bind-mounted over /etc; the copy and the namespace
// go away with the child. Failures of the body's assertions are printed by
// the child and make its exit status non-zero. Root only.
#pragma once

#include <functional>

// The child's exit status: 0 when the body ran without a failure.
int RunWithPrivateEtc(const std::function<void()>& body);

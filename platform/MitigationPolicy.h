// The stand-in for SetProcessMitigationPolicy with the dynamic-code policy:
// the process may no longer make memory executable that it can write, or
// that was not executable when it was mapped (the kernel's
// memory-deny-write-execute setting, Linux 6.3 and later). The setting
// holds for the rest of the process's life and is inherited by its
// children.
#pragma once

class MitigationPolicy {
 public:
  // False, with the last error set, where the kernel does not offer it.
  static bool ProhibitDynamicCode();
};

// The machine-wide trust that the Windows machine "ROOT" store stands for:
// root CA certificates that every program of the machine trusts.
//
// On Linux that is the system's CA bundle, which its updater command builds
// from the certificate files of a folder:
//   folder   $KORVA_TRUST_ANCHOR_DIR, else /usr/local/share/ca-certificates/korva
//   updater  $KORVA_TRUST_UPDATE_COMMAND, else "update-ca-certificates": a
//            command line, split by the Windows rules and run without a
//            shell, that must end with exit code 0
// With $KORVA_LOCAL_TRUST set (and not "0"), as the staged run sets it, the
// defaults keep the machine's trust as it is: the folder is
// <state folder>/trust-anchors and the updater "true".
// A certificate is the file <thumbprint>.crt (PEM, 0644) in the folder (made
// 0755 when missing). Tests point both settings at their own folder and
// command, so they never touch the machine's trust.
//
// Failures: false with the thread's last error set.
#pragma once

#include <string>
#include <string_view>

class SystemTrustAnchors {
 public:
  static std::string Folder();
  static std::string UpdateCommand();
  // Whether the defaults are those of $KORVA_LOCAL_TRUST.
  static bool IsLocal();

  // Writes the certificate `der` as <thumbprint>.crt and runs the updater.
  // `thumbprint` is the certificate's lower-case hex SHA-1.
  static bool Place(const std::string& thumbprint, std::string_view der);
  // Removes <thumbprint>.crt and runs the updater; true without running it
  // when there is no such file.
  static bool Remove(const std::string& thumbprint);
};

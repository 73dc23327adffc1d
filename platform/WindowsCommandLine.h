// Splitting a Windows command line into an argument vector.
//
// Programs started by the SDK get their command line as one text, as on
// Windows. It is split here by the rules Windows itself applies
// (CommandLineToArgvW) and handed to exec as an argv, never to a shell, so
// no part of the text can act as shell syntax.
#pragma once

#include <string>
#include <vector>

class WindowsCommandLine {
 public:
  // The first argument is the program: up to the next blank or tab, or, when
  // it starts with a double quote, up to the closing quote (backslashes are
  // plain characters there). The others are separated by blanks and tabs
  // outside quotes; 2n backslashes before a quote give n backslashes and the
  // quote opens or closes a quoted part, 2n+1 give n backslashes and a
  // literal quote; backslashes elsewhere are plain; every third quote of an
  // unbroken run gives a literal quote. UTF-8 passes through unchanged.
  static std::vector<std::string> ToArgv(const std::string& command_line);
  // The command line that ToArgv splits back into `argv`: arguments joined
  // by one blank, each one quoted when it is empty or holds a blank, tab or
  // quote (a program name holding a quote has no such form and is written
  // as it is).
  static std::string FromArgv(const std::vector<std::string>& argv);
};

// Gives the process-port client (tests/fixtures/ProcessPortClient.cpp) a
// script line and waits until it holds it. The client reads its commands
// on another thread than the one that answers the driver, so a process
// started before the acknowledgement may be answered without the script.
#pragma once

#include <string>

#include "support/PipedChild.h"

// `answer` is "record <flags> <tag>", "short" or "none"; false when the
// client did not take the script.
inline bool ScriptAnswer(PipedChild* client, const std::string& text, const std::string& answer) {
  const size_t mark = client->LineCount();
  const std::string scripted = "scripted " + text;
  return client->WriteLine("script " + text + " " + answer) &&
         client->WaitForPrefix(scripted, mark) == scripted;
}

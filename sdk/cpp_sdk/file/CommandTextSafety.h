// The character test that command lines pass before they are run.
#pragma once

#include <string>

// True when `command` holds none of the characters a shell would act on:
// & | ` ; $ ! < > line feed * ? ( ) " ' # (the alternatives of
// CommandFilterPattern). Spaces and backslashes pass.
bool IsCommandTextSafe(const std::string& command);

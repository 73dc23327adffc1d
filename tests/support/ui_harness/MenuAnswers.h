// The answers of the two queries the main window's menu waits for, as the
// modules that own the switch and the contact information send them.
#pragma once

#include <string>

#include "korva_ui.pb.h"

inline std::string RegistrationAnswer(bool open) {
  KorvaUIPB::AssertRegistrationSwitch answer;
  answer.set_open(open);
  return answer.SerializeAsString();
}

inline std::string AdminAnswer(bool exist) {
  KorvaUIPB::AdminContactInfo answer;
  answer.set_exist(exist);
  return answer.SerializeAsString();
}

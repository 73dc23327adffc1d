#include "LanguageChangeSignalSender.h"

LanguageChangeSignalSender* LanguageChangeSignalSender::GetInstance() {
  static LanguageChangeSignalSender instance;
  return &instance;
}

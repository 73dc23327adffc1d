// A loaded UI plug-in: its object, the widget it gave, its library (with
// the verified file it was loaded from, kept open while it is loaded) and
// the library's folder, where its icons are.
#pragma once

#include <memory>
#include <string>

#include "korva/sdk/IKoModule.h"
#include "korva/sdk/KoObjectPtr.h"
#include "platform/ModuleHandle.h"
#include "platform/ScopedFd.h"

class QWidget;

struct UIModuleInstance {
  korva::KoObjectPtr<korva::IKoModule> module;
  QWidget* widget = nullptr;
  HMODULE library = nullptr;
  // The loader knows the library by this descriptor's name, which no other
  // library may take while it is loaded.
  std::shared_ptr<ScopedFd> file;
  std::string folder;
  bool isSettings = false;
};

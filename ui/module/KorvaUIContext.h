// What the UI module shares with the main window: the menu controller and
// the diagnostic controller, made on the GUI thread.
#pragma once

#include <memory>
#include <vector>

class DiagnosticController;
class IMessageHandler;
class MenuController;

class KorvaUIContext {
 public:
  KorvaUIContext();
  ~KorvaUIContext();

  // Makes both controllers (menu first, without parent), replacing any
  // made before, and returns them as handlers in that order.
  std::vector<std::shared_ptr<IMessageHandler>> CreateMessageHandlers();

  std::shared_ptr<MenuController> menuController;
  std::shared_ptr<DiagnosticController> diagnosticController;
};

#include "module/KorvaUIContext.h"

#include "controller/DiagnosticController.h"
#include "controller/MenuController.h"

KorvaUIContext::KorvaUIContext() = default;
KorvaUIContext::~KorvaUIContext() = default;

std::vector<std::shared_ptr<IMessageHandler>> KorvaUIContext::CreateMessageHandlers() {
  menuController = std::make_shared<MenuController>();
  diagnosticController = std::make_shared<DiagnosticController>();
  return {menuController, diagnosticController};
}

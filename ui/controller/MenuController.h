// Serves the main window's menu: asks whether the endpoint-registration and
// contact-administrator items may be offered (one signal per answer) and
// asks other modules to open the operation-log, endpoint-registration and
// administrator-contact windows.
#pragma once

#include <QObject>

#include "korva/ui/utils/IMessageHandler.h"

class MenuController : public QObject, public IMessageHandler {
  Q_OBJECT

 public:
  MenuController();

  bool QueryAssetRegistrationSwitch();
  bool QueryHasAdminInfo();
  bool OpenOperationLogWindow();
  bool OpenAssetRegistrationWindow();
  bool OpenAdminContactWindow();

  void HandleMessage(const std::string& name, const std::string& data, int32_t errorCode) override;

 signals:
  void AssetRegistrationSwitchQueried(bool open);
  void AdminContactInfoQueried(bool exist);

 private:
  void HandleAssertRegistrationSwitch(const std::string& data);
  void HandleAdminContactInfoExist(const std::string& data);
};

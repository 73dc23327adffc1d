#include "controller/MenuController.h"

#include "korva_ui.pb.h"
#include "log/LogUtils.h"

namespace {

constexpr const char* kQueryAssetRegistrationSwitch = "KORVA_UI_CMD_QUERY_ASSET_REGISTRATION_SWITCH";
constexpr const char* kQueryHasAdminInfo = "KORVA_UI_CMD_QUERY_HAS_ADMIN_INFO";

}  // namespace

MenuController::MenuController() {
  messageNames = {kQueryAssetRegistrationSwitch, kQueryHasAdminInfo};
}

bool MenuController::QueryAssetRegistrationSwitch() {
  return PostCommand(kQueryAssetRegistrationSwitch, "");
}

bool MenuController::QueryHasAdminInfo() { return PostCommand(kQueryHasAdminInfo, ""); }

bool MenuController::OpenOperationLogWindow() {
  return PostEvent("KORVA_UI_EVENT_OPEN_OPERATION_LOG_WINDOW", "", "");
}

bool MenuController::OpenAssetRegistrationWindow() {
  return PostEvent("KORVA_UI_EVENT_OPEN_ASSET_REGISTRATION_WINDOW", "", "");
}

bool MenuController::OpenAdminContactWindow() {
  return PostEvent("KORVA_UI_EVENT_OPEN_ADMIN_CONTACT_WINDOW", "", "");
}

void MenuController::HandleMessage(const std::string& name, const std::string& data, int32_t) {
  // An answer carrying an error code is read like any other.
  if (name == kQueryAssetRegistrationSwitch) {
    HandleAssertRegistrationSwitch(data);
  } else if (name == kQueryHasAdminInfo) {
    HandleAdminContactInfoExist(data);
  }
}

void MenuController::HandleAssertRegistrationSwitch(const std::string& data) {
  KorvaUIPB::AssertRegistrationSwitch answer;
  if (!answer.ParseFromString(data)) {
    KLOG_ERROR("[MenuController] AssertRegistrationSwitch ParseFromString failed");
    emit AssetRegistrationSwitchQueried(false);
    return;
  }
  emit AssetRegistrationSwitchQueried(answer.open());
}

void MenuController::HandleAdminContactInfoExist(const std::string& data) {
  KorvaUIPB::AdminContactInfo answer;
  if (!answer.ParseFromString(data)) {
    KLOG_ERROR("[MenuController] AdminContactInfo ParseFromString failed");
    emit AdminContactInfoQueried(false);
    return;
  }
  emit AdminContactInfoQueried(answer.exist());
}

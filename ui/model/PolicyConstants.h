// The values the policy-update code shares: update modes, the settings key
// of the pending update and the link targets of the agreement dialog.
#pragma once

namespace korva::policy {

// The user must agree to the update.
inline constexpr const char* kUpdateModeAgree = "1";
// The update is only announced; the main window acknowledges it itself.
inline constexpr const char* kUpdateModeNotice = "0";
// Settings key of the pending update's JSON form.
inline constexpr const char* kPolicySettingKey = "System::policy";
// Link targets in the agreement dialog's prompt.
inline constexpr const char* kPrivacyPolicyLink = "privacyPolicy";
inline constexpr const char* kUserAgreementLink = "userAgree";

}  // namespace korva::policy

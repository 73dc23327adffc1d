#include "KorvaUITray.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QIcon>
#include <QMetaType>

#include "korva/sdk/KoPayload.h"
#include "korva_ui.pb.h"
#include "log/LogUtils.h"
#include "ui_utils/UIPlatformUtil.h"
#include "ui_utils/WidgetUtil.h"
#include "widgets/base_widgets/KorvaMenu.h"

namespace {

using AboutInfoMap = QMap<QString, QPair<QString, QString>>;

}  // namespace

KorvaUITray::KorvaUITray(QObject* parent) : QSystemTrayIcon(parent) {
  KLOG_INFO("KorvaUITray Init");
  qRegisterMetaType<QVector<QString>>("QVector<QString>");
  qRegisterMetaType<AboutInfoMap>("QMap<QString,QPair<QString,QString> >");
  connect(this, &QSystemTrayIcon::activated, this, &KorvaUITray::OnTrayClicked);
  connect(this, &KorvaUITray::SendTrayStatus, this, &KorvaUITray::ChangeTrayStatus);
  connect(this, &KorvaUITray::OnReceiveAboutInfo, this, &KorvaUITray::UpdateAboutInfo);
  connect(this, &KorvaUITray::LanguageChanged, this, &KorvaUITray::OnLanguageChanged);
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    KLOG_ERROR("KorvaUITray get QApplication instance failed");
    return;
  }
  app->installEventFilter(this);
}

KorvaUITray::~KorvaUITray() {
  // The menu has no parent (a tray's menu never has one); it is ours.
  delete menu_;
}

void KorvaUITray::InitMenu() {
  menu_ = new KorvaMenu(false, nullptr);
  menu_->setAttribute(Qt::WA_DeleteOnClose, false);
  setContextMenu(menu_);
  main_window_action_ = new QAction(QIcon(":/img/main_window.png"), tr("打开主窗口"), menu_);
  about_action_ = new QAction(QIcon(":/img/about.png"), tr("关于"), menu_);
  connect(main_window_action_, &QAction::triggered, this, &KorvaUITray::ActiveMainWindow);
  connect(about_action_, &QAction::triggered, this, &KorvaUITray::ActiveAbout);
  menu_->addAction(main_window_action_);
  menu_->addAction(about_action_);
}

void KorvaUITray::SetModuleCallback(const korva::KoObjectPtr<korva::IKoModuleCallback>& callback,
                                    const std::string& moduleName) {
  callback_ = callback;
  module_name_ = moduleName;
}

void KorvaUITray::ChangeTrayStatus(int status) {
  status_ = status;
  QString title = WidgetUtil::GetAppTitle();
  if (title.isEmpty()) title = tr("Tavix Razerera");
  switch (status) {
    case kOffline:
      setIcon(QIcon(":/img/offline.png"));
      setToolTip(title + "\n" + tr("在线状态：离线"));
      break;
    case kConnecting:
      setIcon(QIcon(":/img/init.png"));
      setToolTip(title + "\n" + tr("在线状态：离线"));
      break;
    case kOnline:
      setIcon(QIcon(":/img/online.png"));
      setToolTip(title + "\n" + tr("在线状态：在线"));
      break;
    default:
      KLOG_INFO("KorvaUITray: Unknown status:%d", status);
      return;
  }
  // One log line: the tool tip's line break shown as " | ".
  KLOG_INFO("[KorvaUITray] status:%d tool tip:%s", status,
            toolTip().replace('\n', " | ").toUtf8().constData());
}

QAction* KorvaUITray::AddNetAction(const char* icon, void (KorvaUITray::*slot)()) {
  auto* action = new QAction(QIcon(icon), QString(), menu_);
  menu_->insertAction(main_window_action_, action);
  connect(action, &QAction::triggered, this, slot);
  return action;
}

void KorvaUITray::RemoveNetAction(QAction*& action) {
  if (action == nullptr) return;
  menu_->removeAction(action);
  delete action;
  action = nullptr;
}

void KorvaUITray::OnSingleNetDisplayChanged(std::string payload) {
  KLOG_INFO("[KorvaUITray] OnSingleNetDisplaySynced");
  KorvaUIPB::SingleNetPanelDisplayMsg message;
  if (!message.ParseFromString(payload)) {
    KLOG_ERROR("[KorvaUITray] OnSingleNetDisplaySynced parse failed");
    return;
  }
  if (menu_ == nullptr) return;
  const int display = message.display();
  if (display == KorvaUIPB::DISABLE) {
    RemoveNetAction(net_toggle_action_);
    RemoveNetAction(net_reset_action_);
    return;
  }
  if (net_toggle_action_ == nullptr) {
    net_toggle_action_ = AddNetAction(":/img/about.png", &KorvaUITray::SendSingleNetVisible);
  }
  if (display == KorvaUIPB::SHOW) {
    panel_shown_ = true;
    if (net_reset_action_ == nullptr) {
      net_reset_action_ =
          AddNetAction(":/img/show_net_panel.png", &KorvaUITray::SendSingleNetReposition);
    }
  } else if (display == KorvaUIPB::HIDE) {
    panel_shown_ = false;
    RemoveNetAction(net_reset_action_);
  }
  RetranslateMenu();
}

void KorvaUITray::RetranslateMenu() {
  if (menu_ == nullptr) return;
  main_window_action_->setText(tr("打开主窗口"));
  about_action_->setText(tr("关于"));
  if (net_toggle_action_ != nullptr) {
    net_toggle_action_->setText(panel_shown_ ? tr("隐藏网络悬浮窗") : tr("显示网络悬浮窗"));
    net_toggle_action_->setIcon(
        QIcon(panel_shown_ ? ":/img/hide_net_panel.png" : ":/img/show_net_panel.png"));
  }
  if (net_reset_action_ != nullptr) net_reset_action_->setText(tr("复位网络悬浮窗"));
}

void KorvaUITray::OnLanguageChanged() {
  RetranslateMenu();
  ChangeTrayStatus(status_);
}

void KorvaUITray::RefreshAppTitle() { ChangeTrayStatus(status_); }

korva::KoObjectPtr<korva::KoPayload> KorvaUITray::NewCommandPayload() const {
  korva::KoObjectPtr<korva::KoPayload> payload(korva::KoPayload::Create());
  if (!payload || !callback_) {
    KLOG_ERROR("[KorvaUITray] unable to post command, %s",
               !payload ? "create payload failed" : "callback is nullptr");
    return {};
  }
  return payload;
}

void KorvaUITray::PostSingleNetCommand(korva::KoObjectPtr<korva::KoPayload>& payload,
                                       int display) {
  KorvaUIPB::SingleNetPanelDisplayMsg message;
  message.set_display(static_cast<KorvaUIPB::SingleNetPanelDisplay>(display));
  const std::string data = message.SerializeAsString();
  payload->SetData("KORVA_UI_CMD_SINGLE_NET_DISPLAY_CHANGE", data.data(),
                   static_cast<uint32_t>(data.size()));
  callback_->PostCommand(module_name_.c_str(), payload.Get());
}

void KorvaUITray::SendSingleNetVisible() {
  korva::KoObjectPtr<korva::KoPayload> payload = NewCommandPayload();
  if (!payload) return;
  RetranslateMenu();
  // The owning module's next sync report changes the shown flag, not us.
  PostSingleNetCommand(payload, panel_shown_ ? KorvaUIPB::HIDE : KorvaUIPB::SHOW);
}

void KorvaUITray::SendSingleNetReposition() {
  if (!panel_shown_) return;
  korva::KoObjectPtr<korva::KoPayload> payload = NewCommandPayload();
  if (payload) PostSingleNetCommand(payload, KorvaUIPB::REPOSITION);
}

bool KorvaUITray::eventFilter(QObject* watched, QEvent* event) {
  const int title_event = WidgetUtil::GetAppTitleChangeEventID();
  if (watched == QCoreApplication::instance() && title_event != 0 &&
      event->type() == title_event) {
    RefreshAppTitle();
    korva::KoObjectPtr<korva::KoPayload> payload(korva::KoPayload::Create());
    if (callback_ && payload) {
      payload->SetData("KORVA_UI_EVENT_APP_TITLE_CHANGED_MODULE", nullptr, 0);
      callback_->PostEvent("", payload.Get());
    }
    return true;
  }
  return QSystemTrayIcon::eventFilter(watched, event);
}

void KorvaUITray::OnTrayClicked(QSystemTrayIcon::ActivationReason reason) {
  if (!UIPlatformUtil::IsTrayClickHandled()) return;
  if (reason == QSystemTrayIcon::Trigger) {
    emit ActiveMainWindow();
  } else if (reason == QSystemTrayIcon::Context && menu_ != nullptr) {
    menu_->popup(QCursor::pos());
  }
}

void KorvaUITray::ActiveAbout() {
  if (about_window_ == nullptr) {
    about_window_ = new KorvaUIAboutWindow(nullptr);
    about_window_->SetModuleCallback(callback_, module_name_);
    about_window_->QueryAboutInfo();
    about_window_->ActiveWindow(false);
    return;
  }
  about_window_->ActiveWindow(false);
  about_window_->QueryAboutInfo();
}

void KorvaUITray::UpdateAboutInfo(QVector<QString> idList,
                                  QMap<QString, QPair<QString, QString> > infoMap) {
  if (about_window_ != nullptr) about_window_->UpdateAboutInfo(idList, infoMap);
}

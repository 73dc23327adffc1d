#include "DialogTitleBar.h"

#include "KorvaTitleBar.h"
#include "ui_utils/UIPlatformUtil.h"

KorvaTitleBar* CreateDialogTitleBar(QWidget* parent) {
  auto* bar = new KorvaTitleBar(parent);
  bar->setObjectName("korvaTitleBar");
  bar->SetBarType(KorvaTitleBar::CommonCloseWindow);
  bar->SetStyle(UIPlatformUtil::UseLeftTitleBarLayout() ? KorvaTitleBar::LeftStyle
                                                        : KorvaTitleBar::DefaultStyle);
  return bar;
}

// The title bar of the interface's dialogs and secondary windows: a close
// button only, named "korvaTitleBar", in the style the platform asks for.
#pragma once

class QWidget;
class KorvaTitleBar;

KorvaTitleBar* CreateDialogTitleBar(QWidget* parent);

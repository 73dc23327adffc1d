// The QApplication of a ui test program, made on first use and kept until
// the process ends. Before it is made, Qt is pointed at the shipped
// fontconfig file and, unless the caller chose a platform (XvfbTestMain
// chooses xcb), at the offscreen platform.
#pragma once

class QApplication;

QApplication* EnsureQtApp();

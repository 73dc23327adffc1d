// Marks a widget class as exported from its widget library. The libraries
// are built with hidden visibility and a version script that keeps only the
// widget classes (cmake: korva_add_widget_library).
#pragma once

#define KORVA_WIDGET_EXPORT __attribute__((visibility("default")))

// Compares what a widget shows (QWidget::grab) with a reviewed reference
// picture. Pixels match when no colour channel differs by more than
// `tolerance`; the pictures match when at most `max_differing` of the
// pixels do not. On a mismatch the grabbed picture and a difference picture
// (differing pixels red over a faded copy) are written to
// $KORVA_SCREENSHOT_OUT (else <temp>/korva-screenshots) and named in the
// failure. With KORVA_UPDATE_REFERENCES=1 a missing or differing reference
// is (re)written from the grab, for review before it is committed.
#pragma once

#include <gtest/gtest.h>

#include <QString>

class QImage;
class QWidget;

testing::AssertionResult MatchesReference(QWidget* widget, const QString& reference_path,
                                          int tolerance = 16, double max_differing = 0.005);
// The same for a picture taken otherwise (a part of the X screen).
testing::AssertionResult MatchesReference(const QImage& grabbed, const QString& reference_path,
                                          int tolerance = 16, double max_differing = 0.005);

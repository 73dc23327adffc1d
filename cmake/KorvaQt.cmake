# Qt 5.15 for the user interface, the widget libraries and their tests.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Test LinguistTools UiPlugin DBus)

# The fontconfig file shipped with the user interface; the ui tests render
# with it too, so text looks the same on every machine.
set(KORVA_UI_FONTCONFIG ${PROJECT_SOURCE_DIR}/ui/fonts/fonts.conf)

# A ui test program whose tests need real native windows adds this source:
# its main() runs the tests against a private Xvfb server.
set(KORVA_XVFB_TEST_MAIN ${PROJECT_SOURCE_DIR}/tests/support/XvfbTestMain.cpp)

# korva_qt_target(<target>): moc, uic and rcc run on the target's sources at
# build time; resource bundles are written in format version 3.
function(korva_qt_target target)
  set_target_properties(${target} PROPERTIES
    AUTOMOC ON
    AUTOUIC ON
    AUTORCC ON
    AUTORCC_OPTIONS "--format-version;3")
endfunction()

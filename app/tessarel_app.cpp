/*
 * Constructs the main window: its title, starting size and smallest allowed size.
 */
#include "tessarel_app.hpp"

TessarelApp::TessarelApp() {
    setWindowTitle(QStringLiteral("KVO Tessarel — Standard Edition — Version 0.8 Beta"));
    resize(1180, 880);
    setMinimumSize(980, 680);
}

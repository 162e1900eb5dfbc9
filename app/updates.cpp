// The update check and the installation of a newer version.
//
// Interim: empty until the About window offers the check.
#include "tessarel_app.hpp"

void TessarelApp::check_updates(ObservableText*, QWidget*, QPushButton*) {}

bool TessarelApp::is_official_download(const QString&) { return false; }

void TessarelApp::install_update(const QString&, const QString&, const QString&, QWidget*, ObservableText*,
                                 QPushButton*) {}

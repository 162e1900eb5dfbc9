// The guide, the feedback form, the conditions of use, the About window and
// the support window.
//
// Interim: the navigation items do nothing until these windows exist.
#include "tessarel_app.hpp"

void TessarelApp::open_guide() {}

void TessarelApp::open_feedback() {}

void TessarelApp::open_conditions(QWidget*) {}

void TessarelApp::show_about() {}

void TessarelApp::donation_button(QWidget*, const std::function<void(const QString&)>&) {}

void TessarelApp::show_support() {}

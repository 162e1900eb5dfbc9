// KVO Tessarel: builds the main window and runs the main loop until the
// window is closed.
#include "online_rules.hpp"
#include "tessarel_app.hpp"
#include "translations.hpp"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    // The installed Windows program installs its own updates and finds its
    // files as a packaged executable (TESSAREL_PACKAGED_EXECUTABLE is 1 only there).
    if constexpr (TESSAREL_PACKAGED_EXECUTABLE) mark_packaged_executable();
    QApplication application(argc, argv);
    // The boxes' buttons and the folder picker speak French too.
    install_qt_french(application);
    // The main window alone decides the program's life: closing it ends the
    // program, whatever other window is open.
    QApplication::setQuitOnLastWindowClosed(false);
    auto* window = new TessarelApp;
    window->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(window, &QObject::destroyed, &application, &QCoreApplication::quit);
    window->show();
    const int status = application.exec();
    // Workers are detached: end at once, without running the destructors of
    // static objects under a worker that may still be copying a file.
    std::fflush(nullptr);
    std::_Exit(status);
}

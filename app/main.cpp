#include <QApplication>

#include "tessarel_app.hpp"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    TessarelApp window;
    window.show();
    return application.exec();
}

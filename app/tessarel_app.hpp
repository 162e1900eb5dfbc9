// The main window of KVO Tessarel, which is also the controller of a backup.
#pragma once

#include <QMainWindow>

class TessarelApp : public QMainWindow {
    Q_OBJECT
public:
    TessarelApp();
};

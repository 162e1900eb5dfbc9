// The disk line under each folder field.
//
// Interim: the debounce is in place; the refresh on a worker, the handling of
// its answer and the disk warnings come with the volume services.
#include "tessarel_app.hpp"

#include <QTimer>

void TessarelApp::schedule_disk_info(const QString& which, int delay) {
    QPointer<QTimer>& pending = disk_jobs[which];
    if (pending) {
        pending->stop();
        pending->deleteLater();
    }
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, which, timer] {
        timer->deleteLater();
        refresh_disk_info(which);
    });
    timer->start(delay);
    pending = timer;
}

void TessarelApp::refresh_disk_info(const QString& which) {
    // A timer still pending is forgotten, not cancelled: it refreshes once more.
    disk_jobs[which] = nullptr;
}

void TessarelApp::update_disk_alerts() {}

void TessarelApp::on_disk_info(const DiskInfoEvent&) {}

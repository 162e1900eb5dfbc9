// The disk line under each folder field: a refresh on a worker thread shortly
// after the field stops changing, the acceptance of its answer, and the disk
// warnings shown while no analysis is held.
#include "tessarel_app.hpp"

#include "analysis_rules.hpp"
#include "text_conversions.hpp"
#include "visible_qtext.hpp"

#include <QTimer>

#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// Body of one disk-information worker: one volume query, one event. It holds
// the queue itself, so a window closed meanwhile costs nothing.
void disk_info_worker(std::shared_ptr<EventQueue> events, std::string which, std::string text,
                      std::filesystem::path path) {
    std::optional<tessarel_core::VolumeInfo> info;
    try {
        info = tessarel_core::volume_info(path);
    } catch (...) {
        // Whatever went wrong, the line must not stay on its reading text:
        // the answer is "no information".
        info.reset();
    }
    try {
        events->put(DiskInfoEvent{std::move(which), std::move(text), std::move(info)});
    } catch (...) {
        // Out of memory: the line keeps its reading text until the next refresh.
    }
}

}  // namespace

void TessarelApp::store_disk_record(const QString& which, std::shared_ptr<const tessarel_core::VolumeInfo> record) {
    // Replaced whole, never changed in place: a running archiving worker may
    // hold the previous record for its report.
    if (which == QLatin1String("destination")) destination_disk_record->store(record);
    disk_info[which] = std::move(record);
}

void TessarelApp::schedule_disk_info(const QString& which, int delay) {
    QPointer<QTimer>& pending = disk_jobs[which];
    if (pending) {
        pending->stop();
        pending->deleteLater();
    }
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    // Never early: the debounce promises its full delay after the last change.
    timer->setTimerType(Qt::PreciseTimer);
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
    ObservableText* field = which == QLatin1String("source") ? source_var : destination_var;
    const QString path = field->get().trimmed();
    if (path.isEmpty()) {
        store_disk_record(which, nullptr);
        disk_vars[which]->set(QString());
        update_disk_alerts();
        return;
    }
    disk_vars[which]->set(QStringLiteral("Disque : lecture des informations…"));
    try {
        std::thread(disk_info_worker, events, to_utf8(which), to_utf8(path), to_path(path)).detach();
    } catch (const std::system_error&) {
        // No thread to be had: answer at once that nothing is known.
        on_disk_info(DiskInfoEvent{to_utf8(which), to_utf8(path), std::nullopt});
    }
}

void TessarelApp::update_disk_alerts() {
    // The analysis warnings stand while an analysis is held.
    if (result) return;
    alerts_var->set(
        disk_alert_texts(record_of(disk_info.source), record_of(disk_info.destination)).join(QLatin1Char('\n')));
}

void TessarelApp::on_disk_info(const DiskInfoEvent& event) {
    const QString which = to_qstring(event.which);
    ObservableText* field = nullptr;
    if (which == QLatin1String("source")) field = source_var;
    if (which == QLatin1String("destination")) field = destination_var;
    if (!field) return;
    // The field changed since the query: a newer refresh is on its way.
    if (field->get().trimmed() != to_qstring(event.path)) return;
    store_disk_record(which, event.info ? std::make_shared<const tessarel_core::VolumeInfo>(*event.info) : nullptr);
    disk_vars[which]->set(visible_qtext(tessarel_core::describe_volume(event.info)));
    update_disk_alerts();
}

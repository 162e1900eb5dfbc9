#include "tessarel_app.hpp"

#include "app_constants.hpp"
#include "event_pump.hpp"
#include "settings_store_saver.hpp"
#include "text_conversions.hpp"
#include "theme.hpp"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QPalette>
#include <QTimer>

namespace {

// Every image of an icon file; a null icon when the file is missing or unreadable.
QIcon load_icon(const std::filesystem::path& file) {
    QIcon icon;
    QImageReader reader(path_text(file));
    do {
        const QImage image = reader.read();
        if (image.isNull()) break;
        icon.addPixmap(QPixmap::fromImage(image));
    } while (reader.jumpToNextImage());
    return icon;
}

}  // namespace

TessarelApp::TessarelApp(std::shared_ptr<Dialogs> dialogs)
    : QMainWindow(nullptr), dialogs_(dialogs ? std::move(dialogs) : std::make_shared<QtDialogs>()) {
    setWindowTitle(QStringLiteral("%1 — Standard Edition — Version %2").arg(to_qstring(APP), to_qstring(APP_VERSION)));
    resize(1180, 880);
    setMinimumSize(980, 680);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(to_qstring(palette::bg)));
    setPalette(background);
    setAutoFillBackground(true);

    // The icon becomes the default of every window opened later; a missing or
    // unreadable file leaves the system's icon, silently.
    const QIcon icon = load_icon(resource_path("assets", "tessarel.ico"));
    if (!icon.isNull()) {
        QApplication::setWindowIcon(icon);
        setWindowIcon(icon);
    }

    config_data = load_config();

    source_var = new ObservableText(setting_text(config_data, "source", QString()), this);
    destination_var = new ObservableText(setting_text(config_data, "destination", QString()), this);
    mode_var = new ObservableText(setting_text(config_data, "mode", QStringLiteral("archive")), this);
    report_var = new ObservableBool(setting_flag(config_data, "report", true), this);
    verify_var = new ObservableBool(setting_flag(config_data, "verify_after_copy", true), this);
    hash_var = new ObservableBool(setting_flag(config_data, "hash_verify", false), this);
    versions_var = new ObservableBool(read_keep_versions(config_data), this);
    summary_var = new ObservableText(QStringLiteral("Aucune analyse effectuée."), this);
    alerts_var = new ObservableText(QString(), this);
    status_var = new ObservableText(QStringLiteral("Prêt à analyser une nouvelle sauvegarde."), this);
    progress_percent_var = new ObservableText(QStringLiteral("0 %"), this);

    disk_vars.source = new ObservableText(QString(), this);
    disk_vars.destination = new ObservableText(QString(), this);
    disk_info = {};
    disk_jobs = {};

    result.reset();
    deletions_reviewed = false;
    running = false;
    phase.reset();
    copy_started = 0.0;
    cancel_event = std::make_shared<tessarel_core::CancelFlag>();
    events = std::make_shared<EventQueue>();

    build_ui();
    // No larger than the screen, where the person last left it.
    fit_to_screen();

    // Installed after the values received their restored text, so restoring
    // does not fire them; every later write does, typed or picked.
    for (const QString& which : {QStringLiteral("source"), QStringLiteral("destination")}) {
        ObservableText* folder = which == QLatin1String("source") ? source_var : destination_var;
        connect(folder, &ObservableText::written, this, [this, which] { schedule_disk_info(which); });
        schedule_disk_info(which, 50);
    }

    pump_timer_ = new QTimer(this);
    pump_timer_->setObjectName(QStringLiteral("pump_timer"));
    pump_timer_->setSingleShot(true);
    connect(pump_timer_, &QTimer::timeout, this, &TessarelApp::poll_events);
    pump_timer_->start(PUMP_INTERVAL_MS);

    notice_timer_ = new QTimer(this);
    notice_timer_->setObjectName(QStringLiteral("notice_timer"));
    notice_timer_->setSingleShot(true);
    connect(notice_timer_, &QTimer::timeout, this, &TessarelApp::first_launch_notice);
    notice_timer_->start(700);
}

// Workers hold their own references to the queue and the cancel flag; the
// window's going away leaves them intact.
TessarelApp::~TessarelApp() {
    // A save handed to the saver just before the window closed is written
    // before the program ends.
    wait_for_settings_saves();
}

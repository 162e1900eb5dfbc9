// The disk lines under the folder fields on the real window: the debounce,
// the query on a worker thread, the dropping of stale answers, the empty
// field, and the disk warnings while no analysis is held.
#include "scripted_dialogs.hpp"
#include "tessarel_app.hpp"
#include "test_support.hpp"
#include "text_conversions.hpp"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

const QString READING = QStringLiteral("Disque : lecture des informations…");
const QString SAME_DISK_PANEL = QStringLiteral(
    "⚠ La source et la destination sont sur le même disque physique : une panne de ce disque ferait perdre l’original "
    "et la copie. Préférez un autre disque pour la destination.");
const QString NETWORK =
    QStringLiteral("ℹ Destination sur un lecteur réseau : la vérification après copie est recommandée.");

template <class T>
T* child(const TessarelApp& app, const char* name) {
    T* found = app.findChild<T*>(QLatin1String(name));
    if (!found) qFatal("no widget named %s", name);
    return found;
}

tessarel_core::VolumeInfo made_up_volume(const std::string& label, bool network) {
    tessarel_core::VolumeInfo info;
    info.path = "/mnt/" + label;
    info.root = "/mnt/" + label;
    info.label = label;
    info.filesystem = network ? "cifs" : "ext4";
    info.kind = network ? "lecteur réseau" : "disque local";
    info.network = network;
    info.disks = network ? std::set<std::uint32_t>{} : std::set<std::uint32_t>{42};
    info.total = 1000000;
    info.free = 500000;
    return info;
}

// Counts the refreshes of a disk line: each shows the reading text first.
struct RefreshCounter {
    int count = 0;
    qint64 first_at = -1;
    QElapsedTimer* clock = nullptr;

    void watch(ObservableText* line) {
        QObject::connect(line, &ObservableText::written, line, [this](const QString& text) {
            if (text != READING) return;
            if (++count == 1 && clock) first_at = clock->elapsed();
        });
    }
};

}  // namespace

class DiskPanelTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void typing_starts_one_query_after_the_last_key();
    void stale_answers_are_dropped();
    void an_emptied_field_clears_its_line_without_a_query();
    void same_disk_warning_from_real_folders();
    void network_destination_gives_the_notice_only();
    void warnings_stay_while_an_analysis_is_held();

private:
    std::unique_ptr<TestHome> home_;
    std::shared_ptr<ScriptedDialogs> dialogs_;
    QTemporaryDir folders_;
};

void DiskPanelTest::init() {
    home_ = std::make_unique<TestHome>();
    dialogs_ = std::make_shared<ScriptedDialogs>();
}

void DiskPanelTest::cleanup() {
    QVERIFY2(dialogs_->all_answered(), "an expected box never came");
    home_.reset();
}

void DiskPanelTest::typing_starts_one_query_after_the_last_key() {
    auto app = make_app(dialogs_);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    // The 50 ms start refreshes of two empty fields query nothing.
    QTRY_VERIFY(!app->disk_jobs.source && !app->disk_jobs.destination);
    QCOMPARE(app->disk_vars.source->get(), QString());

    QElapsedTimer clock;
    RefreshCounter refreshes;
    refreshes.clock = &clock;
    refreshes.watch(app->disk_vars.source);
    auto* entry = child<QLineEdit>(*app, "source_entry");
    const QString typed = path_text(to_path(folders_.path()));
    // Typed one key every 100 ms: each key restarts the 500 ms wait.
    for (int i = 0; i + 1 < typed.size(); ++i) QTest::keyClicks(entry, typed.mid(i, 1), Qt::NoModifier, 100);
    QTest::qWait(100);
    QCOMPARE(refreshes.count, 0);
    clock.start();
    QTest::keyClicks(entry, typed.right(1));
    QCOMPARE(app->source_var->get(), typed);

    QTRY_COMPARE(refreshes.count, 1);
    QVERIFY2(refreshes.first_at >= 500, qPrintable(QString::number(refreshes.first_at)));
    // The worker's answer replaces the reading text with the volume's line.
    QTRY_VERIFY(app->disk_info.source);
    const std::optional<tessarel_core::VolumeInfo> expected = tessarel_core::volume_info(to_path(typed));
    QVERIFY(expected);
    QCOMPARE(app->disk_info.source->root, expected->root);
    QVERIFY(app->disk_vars.source->get().startsWith(QStringLiteral("Disque : ")));
    QVERIFY(app->disk_vars.source->get() != READING);
    QCOMPARE(child<QLabel>(*app, "source_disk_label")->text(), app->disk_vars.source->get());
    QTest::qWait(700);
    QCOMPARE(refreshes.count, 1);
}

void DiskPanelTest::stale_answers_are_dropped() {
    auto app = make_app(dialogs_);
    const QString folder = path_text(to_path(folders_.path()));
    // Surrounding spaces count neither for the query nor for the comparison.
    app->destination_var->set(QStringLiteral("  ") + folder + QStringLiteral("\t"));
    QTRY_VERIFY(app->disk_info.destination && app->disk_vars.destination->get() != READING);
    const std::shared_ptr<const tessarel_core::VolumeInfo> current = app->disk_info.destination;
    const QString line = app->disk_vars.destination->get();

    // An answer for a text the field no longer holds: dropped, even a valid one.
    app->events->put(DiskInfoEvent{"destination", "/ancien/dossier", made_up_volume("ANCIEN", true)});
    app->events->put(DiskInfoEvent{"destination", to_utf8(folder) + "/", made_up_volume("AUTRE", true)});
    QTRY_COMPARE(app->events->size(), std::size_t(0));
    QTest::qWait(150);  // the pass that took them has ended
    QCOMPARE(app->disk_info.destination, current);
    QCOMPARE(app->disk_vars.destination->get(), line);
    QCOMPARE(app->alerts_var->get(), QString());

    // The field changed back to the queried text meanwhile: accepted.
    app->destination_var->set(QStringLiteral("/ancien/dossier "));
    app->disk_jobs.destination->stop();  // no refresh of our own on top of it
    app->events->put(DiskInfoEvent{"destination", "/ancien/dossier", made_up_volume("ANCIEN", true)});
    QTRY_VERIFY(app->disk_info.destination != current);
    QCOMPARE(app->disk_info.destination->label, std::string("ANCIEN"));
    // The copy an archiving worker reads for its report follows.
    QCOMPARE(app->destination_disk_record->load(), app->disk_info.destination);
    QCOMPARE(app->disk_vars.destination->get(),
             to_qstring(tessarel_core::describe_volume(made_up_volume("ANCIEN", true))));
    QCOMPARE(app->alerts_var->get(), NETWORK);

    // An answer without a record: the line says so and the record goes.
    app->events->put(DiskInfoEvent{"destination", "/ancien/dossier", std::nullopt});
    QTRY_VERIFY(!app->disk_info.destination);
    QCOMPARE(app->disk_vars.destination->get(), QStringLiteral("Disque : informations indisponibles."));
    QCOMPARE(app->alerts_var->get(), QString());
}

void DiskPanelTest::an_emptied_field_clears_its_line_without_a_query() {
    auto app = make_app(dialogs_);
    const QString folder = path_text(to_path(folders_.path()));
    app->source_var->set(folder);
    app->destination_var->set(folder);
    QTRY_VERIFY(app->disk_info.source && app->disk_info.destination);
    QTRY_COMPARE(app->alerts_var->get(), SAME_DISK_PANEL);

    RefreshCounter refreshes;
    refreshes.watch(app->disk_vars.destination);
    QElapsedTimer clock;
    clock.start();
    app->destination_var->set(QStringLiteral("   "));
    QTest::qWait(300);
    QVERIFY(app->disk_info.destination);  // not before the 500 ms
    QTRY_VERIFY(!app->disk_info.destination);
    QVERIFY(clock.elapsed() >= 500);
    QCOMPARE(app->disk_vars.destination->get(), QString());
    QVERIFY(!app->destination_disk_record->load());
    QVERIFY(app->disk_info.source);
    QCOMPARE(refreshes.count, 0);
    QCOMPARE(app->alerts_var->get(), QString());
}

void DiskPanelTest::same_disk_warning_from_real_folders() {
    const fs::path base = to_path(folders_.path());
    fs::create_directories(base / "source");
    fs::create_directories(base / "destination");
    write_bytes(home_->where().CONFIG, "{\"source\": \"" + (base / "source").string() + "\"}");
    auto app = make_app(dialogs_);
    // Until a destination record is held, no warning.
    QTRY_VERIFY(app->disk_info.source);
    QTest::qWait(150);
    QCOMPARE(app->alerts_var->get(), QString());
    app->destination_var->set(path_text(base / "destination" / "pas encore là"));
    QTRY_VERIFY(app->disk_info.destination);
    QCOMPARE(app->alerts_var->get(), SAME_DISK_PANEL);
    QCOMPARE(child<QLabel>(*app, "alerts_label")->text(), SAME_DISK_PANEL);
}

void DiskPanelTest::network_destination_gives_the_notice_only() {
    auto app = make_app(dialogs_);
    app->source_var->set(QStringLiteral("/partage"));
    app->destination_var->set(QStringLiteral("/partage"));
    app->disk_jobs.source->stop();
    app->disk_jobs.destination->stop();
    // The same root, but a network share: never the same-disk warning.
    app->events->put(DiskInfoEvent{"source", "/partage", made_up_volume("NAS", true)});
    app->events->put(DiskInfoEvent{"destination", "/partage", made_up_volume("NAS", true)});
    QTRY_VERIFY(app->disk_info.source && app->disk_info.destination);
    QCOMPARE(app->alerts_var->get(), NETWORK);
    // Two local volumes of one disk: the same-disk warning alone.
    app->events->put(DiskInfoEvent{"source", "/partage", made_up_volume("UN", false)});
    app->events->put(DiskInfoEvent{"destination", "/partage", made_up_volume("DEUX", false)});
    QTRY_COMPARE(app->alerts_var->get(), SAME_DISK_PANEL);
}

void DiskPanelTest::warnings_stay_while_an_analysis_is_held() {
    auto app = make_app(dialogs_);
    app->destination_var->set(QStringLiteral("/partage"));
    app->disk_jobs.destination->stop();
    app->result = std::make_shared<tessarel_core::AnalysisResult>();
    app->alerts_var->set(QStringLiteral("avertissement de l’analyse"));
    app->events->put(DiskInfoEvent{"destination", "/partage", made_up_volume("NAS", true)});
    QTRY_VERIFY(app->disk_info.destination);
    // The line follows; the warnings line keeps the analysis warnings.
    QCOMPARE(app->disk_vars.destination->get(),
             to_qstring(tessarel_core::describe_volume(made_up_volume("NAS", true))));
    QCOMPARE(app->alerts_var->get(), QStringLiteral("avertissement de l’analyse"));
}

QTEST_MAIN(DiskPanelTest)
#include "disk_panel_test.moc"

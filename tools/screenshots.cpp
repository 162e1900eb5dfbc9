// tessarel_screenshots [folder]: builds the real main window offscreen and
// saves PNG pictures of it into folder (default: ./screenshots): the window
// at 1180×880 and at its minimum size 980×680, scrolled to the top and to the
// bottom, once with sample content in every text the controller fills, and
// the welcome notice as a message box.
// The settings folder is a fresh temporary one; nothing of the user's is read
// or written, and no box is shown.
#include "log_pane.hpp"
#include "tessarel_app.hpp"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

// Answers every box at once and prints what it would have shown.
class SilentDialogs final : public Dialogs {
public:
    // Besides the note, keeps the last info message's title and text so main can rebuild that
    // message as a real box.
    void info(QWidget*, const QString& title, const QString& text) override {
        note("info", title);
        last_title = title;
        last_text = text;
    }
    void warning(QWidget*, const QString& title, const QString&) override { note("warning", title); }
    void error(QWidget*, const QString& title, const QString&) override { note("error", title); }
    bool ask_yes_no(QWidget*, const QString& title, const QString&) override {
        note("question", title);
        return false;
    }
    std::optional<QString> pick_folder(QWidget*, const QString& title) override {
        note("folder picker", title);
        return std::nullopt;
    }
    bool open_url(const QUrl& url) override {
        note("browser", url.toString());
        return true;
    }
    void open_with_system(const std::filesystem::path&) override { note("desktop", QStringLiteral("open")); }

    QString last_title;
    QString last_text;

private:
    // Goes to standard error, keeping standard output for the wrote and FAILED lines.
    static void note(const char* kind, const QString& title) {
        std::fprintf(stderr, "(%s skipped: %s)\n", kind, qPrintable(title));
    }
};

// Resizes before the two event rounds, so layout at the new size is done when the window is
// grabbed.
bool shoot(QWidget& window, const QSize& size, const QString& file) {
    window.resize(size);
    QApplication::processEvents();
    QApplication::processEvents();
    const bool saved = window.grab().save(file);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(file));
    return saved;
}

// Sets every text the controller fills to sample content: paths, both disk lines, summary, three
// alert lines, status and a progress of 22 on a range of 0 to 100, plus log lines.
void fill_with_samples(TessarelApp& app) {
    app.source_var->set(QStringLiteral("/home/claire/Documents/Photos de famille"));
    app.destination_var->set(QStringLiteral("/media/claire/SAUVEGARDE/Archives Tessarel"));
    app.disk_vars.source->set(
        QStringLiteral("Disque : / — ext4 — SSD interne (Samsung 870 EVO) — 245,10 Go libres sur 465,76 Go"));
    app.disk_vars.destination->set(QStringLiteral(
        "Disque : /media/claire/SAUVEGARDE « SAUVEGARDE » — exFAT — disque USB — 1,62 To libres sur 1,82 To"));
    app.summary_var->set(
        QStringLiteral("1284 nouveau(x) — 37 à mettre à jour — 0 à supprimer — 9120 déjà à jour — 14,32 Go à copier"));
    app.alerts_var->set(QStringLiteral(
        "⛔ 2 fichier(s) dépassent 4 Go et ne peuvent pas être copiés sur un disque FAT32. Reformatez la destination en "
        "exFAT ou NTFS, ou poursuivez sans ces fichiers.\n⚠ La source et la destination sont sur le même disque "
        "physique : ce n’est pas une protection contre une panne de disque.\nℹ Destination sur un lecteur réseau : la "
        "vérification après copie est recommandée."));
    app.status_var->set(QStringLiteral("3,20 Go / 14,32 Go — 85,40 Mo/s — fichier 412 sur 1321"));
    app.progress_percent_var->set(QStringLiteral("22 %"));
    app.progress->setRange(0, 100);
    app.progress->setValue(22);
    QStringList lines{QStringLiteral("=== DÉBUT DE L’ARCHIVAGE ===")};
    // i from 1 to 14 gives picture numbers 4401 to 4414 after the start line; one error line
    // follows them.
    for (int i = 1; i <= 14; ++i) {
        lines << QStringLiteral("COPIÉ ✓ — Photos/2024/Vacances à Étretat/IMG_%1.jpg (4,21 Mo)").arg(4400 + i);
    }
    lines << QStringLiteral("ERREUR COPIE — Photos/verrouillé.psd : Permission denied");
    app.write_lines(lines);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // APPDATA points to this temporary folder before QApplication and any window exist, so
    // settings found through it are read and written there and removed at the end.
    QTemporaryDir settings_home;
    qputenv("APPDATA", settings_home.path().toUtf8());
    QApplication application(argc, argv);

    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return 1;
    }
    const auto path = [&](const char* name) { return QDir(folder).filePath(QLatin1String(name)); };

    bool ok = true;
    {
        // Each block builds its own window and destroys it at its end, so the filled window starts
        // fresh and nothing of the previous window carries over.
        TessarelApp app(std::make_shared<SilentDialogs>());
        app.show();
        ok &= shoot(app, {1180, 880}, path("main_1180x880.png"));
        ok &= shoot(app, {980, 680}, path("main_980x680.png"));
        // Scrolled to the maximum for the bottom shot; shoot keeps the same size.
        app.canvas->verticalScrollBar()->setValue(app.canvas->verticalScrollBar()->maximum());
        ok &= shoot(app, {980, 680}, path("main_980x680_bottom.png"));
    }
    {
        TessarelApp app(std::make_shared<SilentDialogs>());
        app.show();
        fill_with_samples(app);
        ok &= shoot(app, {1180, 880}, path("main_filled_1180x880.png"));
        app.canvas->verticalScrollBar()->setValue(app.canvas->verticalScrollBar()->maximum());
        ok &= shoot(app, {1180, 880}, path("main_filled_1180x880_bottom.png"));
        // The previous shot left the view at its bottom, so the window is shrunk and scrolled back
        // to the top first.
        app.resize(980, 680);
        app.canvas->verticalScrollBar()->setValue(0);
        ok &= shoot(app, {980, 680}, path("main_filled_980x680.png"));
    }
    {
        // A message box as the program shows them, on the same theme: the welcome notice.
        auto dialogs = std::make_shared<SilentDialogs>();
        TessarelApp app(dialogs);
        // The notice goes through SilentDialogs::info, which only records it; the box is rebuilt
        // from the recorded title and text, with the window as parent so it shares its theme.
        app.first_launch_notice();
        QMessageBox box(QMessageBox::Information, dialogs->last_title, dialogs->last_text, QMessageBox::Ok, &app);
        box.show();
        // One event round before the grab lets the shown box lay itself out.
        QApplication::processEvents();
        const QString file = path("box_welcome.png");
        const bool saved = box.grab().save(file);
        std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(file));
        ok &= saved;
    }
    return ok ? 0 : 1;
}

// tessarel_help_screenshots [folder]: builds the About and support windows
// offscreen and saves PNG pictures of them into folder (default:
// ./screenshots): the About window at its size and its minimum size, scrolled
// to the top and to the bottom, once with an update offered; the support
// window without and with a contribution link.
// The program and settings folders are fresh temporary ones; nothing of the
// user's is read or written, and no box is shown.
#include "app_constants.hpp"
#include "settings_store.hpp"
#include "tessarel_app.hpp"
#include "text_conversions.hpp"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <memory>

namespace {

// Dialogs that show nothing: messages are dropped, questions answer no, folder picking gives
// nothing and opening a link reports success, so no box can block the offscreen run.
class SilentDialogs final : public Dialogs {
public:
    void info(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString&, const QString&) override {}
    void error(QWidget*, const QString&, const QString&) override {}
    bool ask_yes_no(QWidget*, const QString&, const QString&) override { return false; }
    std::optional<QString> pick_folder(QWidget*, const QString&) override { return std::nullopt; }
    bool open_url(const QUrl&) override { return true; }
    void open_with_system(const std::filesystem::path&) override {}
};

// Two rounds of event processing let pending layout and paint events run before the grab; a failed
// save prints FAILED and only turns the result to false.
bool shoot(QWidget& window, const QString& file) {
    QApplication::processEvents();
    QApplication::processEvents();
    const bool saved = window.grab().save(file);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(file));
    return saved;
}

// The top-level widget with this object name that was absent from the list taken before the window
// was opened, which tells a second About window from the first one still open.
QWidget* newest(const char* name, const QWidgetList& before) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!before.contains(widget) && widget->objectName() == QLatin1String(name)) return widget;
    }
    return nullptr;
}

// Written before each show_about or show_support: an empty object for the plain windows, a payment
// link for those with a contribution link.
void write_online(const std::filesystem::path& folder, const char* json) {
    std::ofstream(folder / "services_en_ligne.json", std::ios::binary | std::ios::trunc) << json;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Offscreen unless the caller chose a platform; it has to be set before QApplication is built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir home;
    const std::filesystem::path program = to_path(home.path());
    // The temporary folder serves as both locations, so whatever is written there goes away when
    // home is destroyed at the end of main.
    set_locations(locations_for(program, program));

    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return 1;
    }
    const auto path = [&](const char* name) { return QDir(folder).filePath(QLatin1String(name)); };

    bool ok = true;
    TessarelApp app(std::make_shared<SilentDialogs>());

    write_online(program, "{}");
    QWidgetList before = QApplication::topLevelWidgets();
    app.show_about();
    // Neither this pointer nor the children found below is checked: show_about must create a
    // top-level window named "about_window" holding an "about_canvas" scroll area.
    QWidget* about = newest("about_window", before);
    auto* bar = about->findChild<QScrollArea*>(QStringLiteral("about_canvas"))->verticalScrollBar();
    ok &= shoot(*about, path("about_590x720.png"));
    bar->setValue(bar->maximum());
    ok &= shoot(*about, path("about_590x720_bottom.png"));
    // Resized to the smaller size and scrolled back to the top after the bottom shot.
    about->resize(500, 540);
    bar->setValue(0);
    ok &= shoot(*about, path("about_500x540.png"));

    write_online(program, R"({"stripe_payment_link": "https://buy.stripe.com/exemple"})");
    before = QApplication::topLevelWidgets();
    app.show_about();
    QWidget* offered = newest("about_window", before);
    // The update offer is put into the status text and the button enabled by hand, so the picture
    // shows an offer without any real update check.
    offered->findChild<ObservableText*>(QStringLiteral("about_status"))
        ->set(QStringLiteral("Nouvelle version disponible : 0.9 Beta. Cliquez sur « Mettre à jour maintenant » pour "
                             "l’installer."));
    offered->findChild<QPushButton*>(QStringLiteral("update_now_button"))->setEnabled(true);
    auto* offered_bar = offered->findChild<QScrollArea*>(QStringLiteral("about_canvas"))->verticalScrollBar();
    // Half of the scroll range shows the offer's middle; the next shot goes to the bottom.
    offered_bar->setValue(offered_bar->maximum() / 2);
    ok &= shoot(*offered, path("about_update_offered.png"));
    offered_bar->setValue(offered_bar->maximum());
    ok &= shoot(*offered, path("about_with_contribution_bottom.png"));

    write_online(program, "{}");
    app.show_support();
    ok &= shoot(*app.support_window, path("support_560x470.png"));
    // Closed, with its events processed, before show_support is called again with the contribution
    // link written.
    app.support_window->close();
    QApplication::processEvents();
    write_online(program, R"({"stripe_payment_link": "https://buy.stripe.com/exemple"})");
    app.show_support();
    ok &= shoot(*app.support_window, path("support_with_contribution.png"));
    app.support_window->resize(480, 420);
    ok &= shoot(*app.support_window, path("support_480x420.png"));
    // Exit code 1 when any picture failed to save.
    return ok ? 0 : 1;
}

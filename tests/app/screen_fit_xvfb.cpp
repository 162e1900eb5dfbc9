// The main window on a real (virtual) X screen, run by ctest twice under
// xvfb-run: a 1366×768 screen, and a 1920×1080 screen at 150 % (QT_SCALE_FACTOR
// 1.5). The window must fit the screen's available area, and the run's
// buttons, progress bar and status line must be in view after ANALYSER and
// after LANCER, through a real backup of real folders. With
// TESSAREL_SCREENSHOT the window is also saved there as a PNG, for the guide.
// The restore window must fit the same screens.
#include "restore_window.hpp"
#include "scripted_dialogs.hpp"
#include "tessarel_app.hpp"
#include "test_support.hpp"
#include "text_conversions.hpp"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace fs = std::filesystem;

namespace {

// Whether widget lies wholly inside the page's visible part.
bool in_view(const TessarelApp& app, const QWidget* widget) {
    const QWidget* viewport = app.canvas->viewport();
    const QRect shown(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
    return viewport->rect().contains(shown);
}

QString where(const TessarelApp& app, const QWidget* widget) {
    const QPoint at = widget->mapTo(app.canvas->viewport(), QPoint(0, 0));
    return QStringLiteral("%1 at y=%2..%3 in a view of height %4")
        .arg(widget->objectName())
        .arg(at.y())
        .arg(at.y() + widget->height())
        .arg(app.canvas->viewport()->height());
}

}  // namespace

class ScreenFitTest : public QObject {
    Q_OBJECT
private slots:
    void window_fits_and_keeps_the_run_in_view() {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs a real X screen (xvfb-run)");
        TestHome home;
        QTemporaryDir temp;
        const fs::path root = to_path(temp.path());
        const fs::path source = root / "source";
        fs::create_directories(source / "Photos");
        for (int i = 0; i < 40; ++i) write_bytes(source / "Photos" / ("img" + std::to_string(i) + ".jpg"), "data");

        auto dialogs = std::make_shared<ScriptedDialogs>();
        auto app = make_app(dialogs);
        app->source_var->set(path_text(source));
        app->destination_var->set(path_text(root / "archives"));
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        QTest::qWait(200);

        const QRect available = app->screen()->availableGeometry();
        QVERIFY2(available.contains(app->frameGeometry()),
                 qPrintable(QStringLiteral("window %1,%2 %3×%4 on a screen area of %5×%6")
                                .arg(app->frameGeometry().x())
                                .arg(app->frameGeometry().y())
                                .arg(app->frameGeometry().width())
                                .arg(app->frameGeometry().height())
                                .arg(available.width())
                                .arg(available.height())));
        QVERIFY(app->minimumWidth() <= available.width() && app->minimumHeight() <= available.height());

        QTest::mouseClick(app->analyse_button, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !app->running && app->copy_button->isEnabled(); }, 30000));
        for (const QWidget* widget : {static_cast<QWidget*>(app->analyse_button), static_cast<QWidget*>(app->progress),
                                      app->findChild<QWidget*>(QStringLiteral("summary_label")),
                                      app->findChild<QWidget*>(QStringLiteral("status_label"))}) {
            QVERIFY2(in_view(*app, widget), qPrintable(where(*app, widget)));
        }

        // The page scrolled back to its top meanwhile: LANCER brings the run back.
        app->go_home();
        dialogs->expect_question(true);
        dialogs->expect_box(DialogKind::info);
        QTest::mouseClick(app->copy_button, Qt::LeftButton);
        QVERIFY2(in_view(*app, app->progress), qPrintable(where(*app, app->progress)));
        QVERIFY(QTest::qWaitFor([&] { return !app->running; }, 30000));
        QVERIFY(dialogs->all_answered());
        for (const QWidget* widget :
             {static_cast<QWidget*>(app->progress), app->findChild<QWidget*>(QStringLiteral("status_label"))}) {
            QVERIFY2(in_view(*app, widget), qPrintable(where(*app, widget)));
        }
        QCOMPARE(app->windowTitle(), QStringLiteral("KVO Tessarel — Standard Edition — Version 0.8 Beta"));

        const QByteArray shot = qgetenv("TESSAREL_SCREENSHOT");
        if (!shot.isEmpty()) QVERIFY(app->grab().save(QString::fromLocal8Bit(shot)));

        // The size and place the person leaves are those of the next start.
        // (Qt keeps room for a title bar above a restored window: 24 pixels down.)
        const QSize size = app->minimumSize() + QSize(20, 0);
        const QPoint place = available.topLeft() + QPoint(7, 24);
        app->resize(size);
        app->move(place);
        QTRY_COMPARE(app->size(), size);
        QTRY_COMPARE(app->pos(), place);
        auto* timer = app->findChild<QTimer*>(QStringLiteral("geometry_timer"));
        QVERIFY(timer);
        QTRY_VERIFY_WITH_TIMEOUT(!timer->isActive(), 5000);
        app.reset();
        auto again = make_app(dialogs);
        again->show();
        QVERIFY(QTest::qWaitForWindowExposed(again.get()));
        QTest::qWait(200);
        QCOMPARE(again->size(), size);
        QCOMPARE(again->pos(), place);
    }

    // The restore window opens whole on the screen, title bar included,
    // and its smallest size fits there too.
    void restore_window_fits() {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs a real X screen (xvfb-run)");
        TestHome home;
        QTemporaryDir temp;
        const fs::path destination = to_path(temp.path()) / "archives";
        write_bytes(destination / ".tessarel_versions" / "2026-01-02_03-04-05" / "photos" / "a.jpg", "data");
        auto dialogs = std::make_shared<ScriptedDialogs>();
        auto app = make_app(dialogs);
        app->destination_var->set(path_text(destination));
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        app->restore_button->click();
        auto* window = app->findChild<RestoreWindow*>(QStringLiteral("restore_window"));
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::qWait(200);
        QCOMPARE(window->runs->topLevelItemCount(), 1);
        const QRect available = window->screen()->availableGeometry();
        const QRect frame = window->frameGeometry();
        QVERIFY2(available.contains(frame), qPrintable(QStringLiteral("restore window %1,%2 %3×%4 on %5×%6")
                                                           .arg(frame.x())
                                                           .arg(frame.y())
                                                           .arg(frame.width())
                                                           .arg(frame.height())
                                                           .arg(available.width())
                                                           .arg(available.height())));
        QVERIFY(window->minimumWidth() <= available.width() && window->minimumHeight() <= available.height());
        window->runs->setCurrentItem(window->runs->topLevelItem(0));
        QTest::qWait(100);
        const QByteArray shot = qgetenv("TESSAREL_SCREENSHOT");
        if (!shot.isEmpty()) {
            QString name = QString::fromLocal8Bit(shot);
            name.insert(name.lastIndexOf(QLatin1Char('.')), QStringLiteral("_restauration"));
            QVERIFY(window->grab().save(name));
        }
        QVERIFY(window->close());
    }
};

QTEST_MAIN(ScreenFitTest)
#include "screen_fit_xvfb.moc"

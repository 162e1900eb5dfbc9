/*
 * Tries each folder in order and installs the first French qtbase translation it can load, so Qt's
 * built-in texts follow.
 */
#include "translations.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool install_qt_french(QCoreApplication& application) {
    const QStringList folders{QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    for (const QString& folder : folders) {
        auto* translator = new QTranslator(&application);
        if (translator->load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qtbase"), QStringLiteral("_"),
                             folder)) {
            QCoreApplication::installTranslator(translator);
            return true;
        }
        // A translator that failed to load is deleted at once; the installed one stays owned by
        // application.
        delete translator;
    }
    return false;
}

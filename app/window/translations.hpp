// Qt's own texts in French: the buttons of the message boxes ("Oui", "Non"),
// the folder picker and the standard context menus. UI thread, at start.
#pragma once

class QCoreApplication;

// Installs Qt's French translations: the "translations" folder beside the
// program first (the Windows program ships them there), then Qt's own
// folder. False when neither holds them; the texts then stay in English.
bool install_qt_french(QCoreApplication& application);

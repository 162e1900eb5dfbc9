// Display constants and shipped file names of KVO Tessarel.
#pragma once

#include <string_view>

// The application's display name: titles of its message boxes and windows.
inline constexpr std::string_view APP = "KVO Tessarel";
// Version text: main window title, header, log, report, About window, update check.
inline constexpr std::string_view APP_VERSION = "0.8 Beta";
// Build number, shown only in the opening line of the log.
inline constexpr std::string_view APP_BUILD = "4";
// Copyright notice under the log and in the About window.
inline constexpr std::string_view COPYRIGHT = "© 2026 Morvane Ombrelle / Morvane Labs — Tous droits réservés.";

// The largest number of lines the processing log holds after any write.
inline constexpr int LOG_MAX_LINES = 5000;

// Files shipped beside the program (looked up with app_file).
inline constexpr std::string_view GUIDE_FILE = "Guide_Utilisateur_KVO_Tessarel.pdf";
inline constexpr std::string_view CONDITIONS_FILE = "CONDITIONS_UTILISATION.txt";
inline constexpr std::string_view SETTINGS_FILE = "services_en_ligne.json";

// The settings file's name, in the settings folder and, for earlier versions, beside the program.
inline constexpr std::string_view CONFIG_FILE_NAME = "kvo_tessarel_config.json";
inline constexpr std::string_view LEGACY_CONFIG_FILE_NAME = "morvane_brennick_config.json";

// A contribution link must contain this: the payment service's domain and a slash.
#ifdef TESSAREL_PAYMENT_LINK_MARKER
inline constexpr std::string_view PAYMENT_LINK_MARKER = TESSAREL_PAYMENT_LINK_MARKER;
#else
inline constexpr std::string_view PAYMENT_LINK_MARKER = "buy.stripe.com/";
#endif

// The program's name and version, as every front end and the report show them.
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

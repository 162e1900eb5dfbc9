// The window's display constants and the files shipped beside the program;
// the name and version come from the run layer's product.hpp.
#pragma once

#include <product.hpp>

#include <string_view>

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

// Pieces shared by the About window (about_window.cpp) and the support
// window (help_windows.cpp): the support text and the small builders of
// their content. UI thread only.
#pragma once

#include <QString>

#include <string_view>

class QBoxLayout;
class QFont;
class QLabel;
class QPushButton;
class QWidget;

// Shown in both the About and the support window.
// clang-format off
inline constexpr std::string_view SUPPORT_TEXT = "Tessarel est un logiciel gratuit, sans licence, sans clé d’activation, sans compte ni adresse e-mail à fournir. Vos dossiers ne sont jamais envoyés à Morvane Ombrelle.\n\nSi cette application vous est utile et que vous souhaitez encourager la poursuite du développement des applications Morvane Labs, vous pouvez apporter une contribution libre via le bouton ci-dessous. Chaque don, quel qu’en soit le montant, m’aide concrètement à consacrer du temps à leur amélioration et à la création de nouveaux outils.\n\nJe vous remercie sincèrement pour votre soutien.";
// clang-format on

// The paragraph that replaces the contribution button when there is no link.
inline constexpr std::string_view DONATION_PENDING_TEXT = "Contribution bientôt disponible.";

// The box layout of a container built by these windows.
QBoxLayout* box_layout_of(QWidget* container);
// Adds widget at the left edge of layout, with space above and below.
void add_left(QBoxLayout* layout, QWidget* widget, int above = 0, int below = 0);
// Adds a wrapping label across layout, no wider than its wrap width and
// kept at the left edge; its height follows the width it is given.
void add_wrapped(QBoxLayout* layout, QLabel* label, int above = 0, int below = 0);
// A label that wraps at wrap pixels, lines justified left.
QLabel* wrapped_label(QWidget* parent, const QString& text, const char* style, const QFont& font, int wrap);
// A push button in a named button style ("Primary" in Segoe UI 10 bold,
// "Secondary" in the default font), named for tests.
QPushButton* styled_button(QWidget* parent, const QString& text, const char* style, const char* name);

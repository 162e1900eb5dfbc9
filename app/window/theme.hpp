// The dark theme shared by every window: the palette, the named styles as one
// application style sheet, and the fonts with their fallbacks. UI thread only.
#pragma once

#include <QFont>
#include <QMargins>
#include <QString>

#include <string_view>

class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The eight colours of the palette.
namespace palette {
inline constexpr std::string_view bg = "#0d1114";          // page and window background
inline constexpr std::string_view panel = "#141a1e";       // section background
inline constexpr std::string_view panel2 = "#10161a";      // background of the two mode boxes
inline constexpr std::string_view border = "#3b464d";      // section and entry borders
inline constexpr std::string_view text = "#f3f5f6";        // normal text
inline constexpr std::string_view muted = "#aeb7bc";       // hints and secondary text
inline constexpr std::string_view gold = "#d9a514";        // accent
inline constexpr std::string_view gold_hover = "#f3bd20";  // primary button under the pointer
}  // namespace palette

// The other fixed colours.
namespace colours {
inline constexpr std::string_view header = "#000000";
inline constexpr std::string_view disk_text = "#8fa3ad";
inline constexpr std::string_view alert_text = "#f0a63a";
inline constexpr std::string_view entry_field = "#0f1519";
inline constexpr std::string_view primary_text = "#101010";
inline constexpr std::string_view primary_disabled = "#6a5a24";
inline constexpr std::string_view secondary = "#1d282e";
inline constexpr std::string_view secondary_hover = "#29363d";
inline constexpr std::string_view secondary_disabled_text = "#7d878c";
inline constexpr std::string_view progress_trough = "#222a2f";
inline constexpr std::string_view check_disabled_text = "#777777";
inline constexpr std::string_view log_background = "#080b0d";
inline constexpr std::string_view log_text = "#d8dde0";
}  // namespace colours

// The interface font: "Segoe UI", then families found on Linux, so that every
// letter and symbol of the interface has a glyph.
QFont ui_font(int points, bool bold = false);
// Pictographic symbols: "Segoe UI Symbol", then Linux symbol families.
QFont symbol_font(int points, bool bold = false);
// Monospaced listings: "Consolas", then Linux monospaced families.
QFont mono_font(int points);

// The application style sheet: one rule set per named style, from the palette.
QString style_sheet();
// Fusion (when available; otherwise the default style stays), the dark
// palette, the default font and the style sheet, for the whole application.
void apply_theme();

// Gives a widget a named style of the sheet: a frame style ("App",
// "HeaderBar", "Panel", "Panel2", "Section"), a label style ("Panel", "Hint",
// "Disk", "Alert", "Hint2", "Gold", "Status") or a button style ("Primary",
// "Secondary"), by the kind of widget.
void set_frame_style(QWidget* widget, const char* style);
void set_label_style(QWidget* widget, const char* style);
void set_button_style(QWidget* widget, const char* style);

// A label in a named label style and font that shows its text as written:
// a name or a disk line holding "<b>" is no markup.
QLabel* plain_label(QWidget* parent, const QString& text, const char* style, const QFont& font);
// A push button in a named button style, named for tests; Enter in a window
// never presses it by default.
QPushButton* named_button(QWidget* parent, const QString& text, const char* style, const char* name);

// A window of its own drawn as one "Panel" frame on `background`, edge to
// edge: the frame, and its column laid out with `margins` and `spacing`.
struct PanelPage {
    QFrame* panel;
    QVBoxLayout* content;
};
PanelPage panel_page(QWidget* window, std::string_view background, const QMargins& margins, int spacing);

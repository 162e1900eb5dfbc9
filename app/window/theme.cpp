/*
 * Builds the application's dark look from the header's colour constants. font_of gives each text
 * role a font with a chain of fallback families. style_sheet substitutes the colours into the
 * @-named placeholders of one sheet. apply_theme installs Fusion wrapped in TessarelStyle, then a
 * palette, the default font and that sheet, guarded by a property on the application object.
 * Widgets choose a rule of the sheet through a dynamic property written by set_style_property;
 * plain_label, named_button and panel_page build common widgets in those styles.
 */
#include "theme.hpp"

#include "text_conversions.hpp"

#include <QApplication>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Starts from a default-constructed QFont, so anything not set here, such as italics or a style
// hint, keeps QFont's defaults.
QFont font_of(const QStringList& families, int points, bool bold) {
    QFont font;
    // Each family is tried in turn for every character, so a glyph missing
    // from the first (ⓘ, ⛔ on a plain Linux) comes from the next.
    font.setFamilies(families);
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

// Turns a "#rrggbb" constant into a QColor; a name QColor cannot parse gives an invalid colour
// rather than an error.
QColor colour(std::string_view name) { return QColor(to_qstring(name)); }

// Fusion, with check box and radio indicators that stay visible on the dark
// panels: Fusion draws their outline from the window colour, darkened, which
// would vanish on a dark window.
class TessarelStyle final : public QProxyStyle {
public:
    // QProxyStyle takes ownership of base, so the Fusion style created in apply_theme is deleted
    // along with this proxy.
    explicit TessarelStyle(QStyle* base) : QProxyStyle(base) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // Every other primitive goes to Fusion untouched; only these two indicators are drawn with
        // the altered palette.
        if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) {
            return QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
        // Fusion reads a check box's state from the button option: copy it whole.
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            // Working on a copy leaves the caller's option as it was: the lighter palette lasts
            // for this one call only.
            QStyleOptionButton lit(*button);
            light_up(lit.palette);
            return QProxyStyle::drawPrimitive(element, &lit, painter, widget);
        }
        // Any other option type still gets the lighter palette, through a copy of its QStyleOption
        // part alone.
        QStyleOption lit(*option);
        light_up(lit.palette);
        QProxyStyle::drawPrimitive(element, &lit, painter, widget);
    }

private:
    static void light_up(QPalette& colours_of_indicator) {
        colours_of_indicator.setColor(QPalette::Window, QColor(0x96, 0xab, 0xb8));  // outline #6b7a83 once darkened
        colours_of_indicator.setColor(QPalette::Base, colour(colours::entry_field));
        colours_of_indicator.setColor(QPalette::Text, colour(palette::gold));
        colours_of_indicator.setColor(QPalette::WindowText, colour(palette::text));
        // The two-argument setColor calls above set every colour group, so these Disabled entries
        // must come after them or they would be overwritten.
        colours_of_indicator.setColor(QPalette::Disabled, QPalette::Window, QColor(0x5c, 0x66, 0x6c));
        colours_of_indicator.setColor(QPalette::Disabled, QPalette::Text, colour(colours::check_disabled_text));
    }
};

}  // namespace

// "Segoe UI" lacks some of the interface's symbols (⌕ of the analyse button):
// Windows has them in "Segoe UI Symbol", which comes right after it. Elsewhere
// that family is absent and the next ones serve.
QFont ui_font(int points, bool bold) {
    // Noto Sans and DejaVu Sans come before Symbola, so ordinary letters come from a text family;
    // Symbola, last, serves only glyphs none of the others hold.
    return font_of({QStringLiteral("Segoe UI"), QStringLiteral("Segoe UI Symbol"), QStringLiteral("Noto Sans"),
                    QStringLiteral("DejaVu Sans"), QStringLiteral("Symbola")},
                   points, bold);
}

// Unlike ui_font, symbol families lead here, so a glyph found in several families takes its look
// from a symbol family first.
QFont symbol_font(int points, bool bold) {
    return font_of({QStringLiteral("Segoe UI Symbol"), QStringLiteral("Symbola"), QStringLiteral("DejaVu Sans"),
                    QStringLiteral("Noto Sans Symbols 2")},
                   points, bold);
}

QFont mono_font(int points) {
    // Segoe UI Symbol sits second so that, on Windows, symbols Consolas lacks are found before the
    // Linux families are tried.
    QFont font =
        font_of({QStringLiteral("Consolas"), QStringLiteral("Segoe UI Symbol"), QStringLiteral("DejaVu Sans Mono"),
                 QStringLiteral("Noto Sans Mono"), QStringLiteral("Liberation Mono"), QStringLiteral("Symbola")},
                points, false);
    // The monospace hint lets Qt choose some fixed-pitch font when none of the listed families is
    // installed.
    font.setStyleHint(QFont::Monospace);
    return font;
}

// Rules select widgets by the dynamic properties frame_style, label_style and button_style, or by
// object name (canvas, log). Each @name is a placeholder replaced below; a placeholder missing
// from the table stays in the sheet as literal text.
QString style_sheet() {
    QString sheet = QStringLiteral(R"(
QMainWindow { background: @bg; }
QFrame[frame_style="App"] { background: @bg; border: none; }
QScrollArea#canvas { background: @bg; border: none; }
QFrame[frame_style="HeaderBar"] { background: @header; border: none; }
QFrame[frame_style="Panel"] { background: @panel; border: none; }
QFrame[frame_style="Panel2"] { background: @panel2; border: none; }
QGroupBox[frame_style="Section"] {
    background: @panel; border: 1px solid @border; margin-top: 11px;
}
QGroupBox[frame_style="Section"]::title {
    subcontrol-origin: margin; subcontrol-position: top left; left: 10px; padding: 0px 4px;
    color: @gold; background: @panel;
}
QLabel[label_style="Panel"] { background: @panel; color: @text; }
QLabel[label_style="Hint"] { background: @panel; color: @muted; }
QLabel[label_style="Disk"] { background: @panel; color: @disk_text; }
QLabel[label_style="Alert"] { background: @panel; color: @alert_text; }
QLabel[label_style="Hint2"] { background: @panel2; color: @muted; }
QLabel[label_style="Gold"] { background: @bg; color: @gold; }
QLabel[label_style="Status"] { background: @bg; color: @muted; }
QPushButton[button_style="Primary"] {
    background: @gold; color: @primary_text; border: none; padding: 10px 18px;
}
QPushButton[button_style="Primary"]:hover { background: @gold_hover; }
QPushButton[button_style="Primary"]:disabled { background: @primary_disabled; }
QPushButton[button_style="Secondary"] {
    background: @secondary; color: @text; border: 1px solid @gold; padding: 8px 12px;
}
QPushButton[button_style="Secondary"]:hover { background: @secondary_hover; }
QPushButton[button_style="Secondary"]:disabled { background: @secondary; color: @secondary_disabled_text; }
QLineEdit {
    background: @entry_field; color: @text; border: 1px solid @border; padding: 7px;
    selection-background-color: @gold; selection-color: @primary_text;
}
QProgressBar { background: @progress_trough; border: none; }
QProgressBar::chunk { background: @gold; }
QCheckBox { background: @panel; color: @text; }
QCheckBox:hover { background: @panel; }
QCheckBox:disabled { color: @check_disabled_text; }
QRadioButton { color: @text; }
QPlainTextEdit#log {
    background: @log_background; color: @log_text; border: none;
    selection-background-color: @gold; selection-color: @primary_text;
}
)");
    const std::pair<const char*, std::string_view> names[] = {
        // Longer names first, so that @gold never eats the start of @gold_hover.
        {"@secondary_disabled_text", colours::secondary_disabled_text},
        {"@check_disabled_text", colours::check_disabled_text},
        {"@primary_disabled", colours::primary_disabled},
        {"@secondary_hover", colours::secondary_hover},
        {"@progress_trough", colours::progress_trough},
        {"@log_background", colours::log_background},
        {"@primary_text", colours::primary_text},
        {"@entry_field", colours::entry_field},
        {"@alert_text", colours::alert_text},
        {"@gold_hover", palette::gold_hover},
        {"@disk_text", colours::disk_text},
        {"@secondary", colours::secondary},
        {"@log_text", colours::log_text},
        {"@header", colours::header},
        {"@panel2", palette::panel2},
        {"@border", palette::border},
        {"@panel", palette::panel},
        {"@muted", palette::muted},
        {"@text", palette::text},
        {"@gold", palette::gold},
        {"@bg", palette::bg},
    };
    // QString::replace swaps every occurrence. Because @gold_hover comes before @gold,
    // "@gold_hover" becomes "#f3bd20" first, and the later @gold pass finds no such prefix left;
    // @panel2 before @panel works the same way.
    for (const auto& [name, value] : names) sheet.replace(QLatin1String(name), to_qstring(value));
    return sheet;
}

// A second call finds the property already true and returns before creating another style or
// resetting the palette. If Fusion cannot be created, the current style stays, but the palette,
// font and sheet are still applied.
void apply_theme() {
    // Every window of the application shares the theme; set it once.
    if (qApp->property("tessarel_theme").toBool()) return;
    qApp->setProperty("tessarel_theme", true);
    // QApplication::setStyle takes ownership of the proxy, which in turn owns fusion.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(new TessarelStyle(fusion));

    QPalette colours_of_theme;
    colours_of_theme.setColor(QPalette::Window, colour(palette::bg));
    colours_of_theme.setColor(QPalette::WindowText, colour(palette::text));
    colours_of_theme.setColor(QPalette::Base, colour(colours::entry_field));
    colours_of_theme.setColor(QPalette::AlternateBase, colour(palette::panel));
    colours_of_theme.setColor(QPalette::Text, colour(palette::text));
    colours_of_theme.setColor(QPalette::Button, colour(colours::secondary));
    colours_of_theme.setColor(QPalette::ButtonText, colour(palette::text));
    colours_of_theme.setColor(QPalette::Highlight, colour(palette::gold));
    colours_of_theme.setColor(QPalette::HighlightedText, colour(colours::primary_text));
    colours_of_theme.setColor(QPalette::ToolTipBase, colour(palette::panel));
    colours_of_theme.setColor(QPalette::ToolTipText, colour(palette::text));
    colours_of_theme.setColor(QPalette::PlaceholderText, colour(palette::muted));
    colours_of_theme.setColor(QPalette::Light, colour(palette::border));
    colours_of_theme.setColor(QPalette::Midlight, colour(colours::secondary_hover));
    colours_of_theme.setColor(QPalette::Mid, colour(colours::secondary));
    colours_of_theme.setColor(QPalette::Dark, colour(colours::log_background));
    colours_of_theme.setColor(QPalette::Shadow, colour(colours::header));
    // All three disabled text roles share one grey, the same one the sheet gives disabled check
    // boxes.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        colours_of_theme.setColor(QPalette::Disabled, role, colour(colours::check_disabled_text));
    }
    QApplication::setPalette(colours_of_theme);
    // Widgets given no font of their own get a regular 9-point ui_font.
    QApplication::setFont(ui_font(9));
    qApp->setStyleSheet(style_sheet());
}

namespace {

// The value is stored as a QString dynamic property, which attribute selectors such as
// [frame_style="Panel"] in the sheet match.
void set_style_property(QWidget* widget, const char* property, const char* style) {
    widget->setProperty(property, QString::fromLatin1(style));
    // A widget already polished keeps its old look until polished again.
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        // Unpolish then polish makes the style apply the sheet to this widget again; a widget not
        // yet polished picks up the new property when it is first polished.
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}

}  // namespace

// Any name is accepted; one with no matching rule in the sheet leaves the widget without a rule of
// its own.
void set_frame_style(QWidget* widget, const char* style) { set_style_property(widget, "frame_style", style); }

void set_label_style(QWidget* widget, const char* style) { set_style_property(widget, "label_style", style); }

void set_button_style(QWidget* widget, const char* style) { set_style_property(widget, "button_style", style); }

QLabel* plain_label(QWidget* parent, const QString& text, const char* style, const QFont& font) {
    // The label is owned by parent.
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    set_label_style(label, style);
    // The font is set explicitly, so it replaces the application default font set by apply_theme.
    label->setFont(font);
    return label;
}

QPushButton* named_button(QWidget* parent, const QString& text, const char* style, const char* name) {
    // The button is owned by parent; the object name is taken as Latin-1 text.
    auto* button = new QPushButton(text, parent);
    set_button_style(button, style);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    return button;
}

PanelPage panel_page(QWidget* window, std::string_view background, const QMargins& margins, int spacing) {
    // The window keeps its current palette with only Window replaced, and auto-fill paints that
    // colour behind the frame.
    QPalette colours = window->palette();
    colours.setColor(QPalette::Window,
                     QColor(QString::fromUtf8(background.data(), static_cast<qsizetype>(background.size()))));
    window->setPalette(colours);
    window->setAutoFillBackground(true);
    // The window must not already have a layout. The zero margins let the Panel frame fill it edge
    // to edge.
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QFrame(window);
    set_frame_style(panel, "Panel");
    outer->addWidget(panel);
    auto* content = new QVBoxLayout(panel);
    content->setContentsMargins(margins);
    content->setSpacing(spacing);
    // Callers add their widgets to content; both are owned by window through Qt's parent chain.
    return {panel, content};
}

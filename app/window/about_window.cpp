// The About window: a scrolling page with the presentation, the feedback
// and guide buttons, the update section, the publisher's page and the
// contribution. Each use opens a new one.
#include "app_constants.hpp"
#include "help_windows.hpp"
#include "online_rules.hpp"
#include "tessarel_app.hpp"
#include "text_conversions.hpp"
#include "theme.hpp"
#include "window_layout.hpp"
#include "window_widgets.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>

namespace {

// Shorthand for to_qstring, so the string_view constants used below (APP, palette colours, texts)
// go straight into Qt calls.
QString qs(std::string_view text) { return to_qstring(text); }

// Width at which the window's paragraphs wrap.
constexpr int ABOUT_WRAP = 535;

}  // namespace

// Each call builds and shows a new, independent About window. Nothing is kept on the app, so two
// calls give two windows, each freed on its own.
void TessarelApp::show_about() {
    // An ordinary top-level window, neither modal nor tied to the main window.
    auto* about = new QWidget(nullptr, Qt::Window);
    about->setObjectName(QStringLiteral("about_window"));
    // Closing frees the window together with everything parented to it, the status text created
    // further down included.
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->setWindowTitle(QStringLiteral("À propos — %1").arg(qs(APP)));
    about->resize(590, 720);
    about->setMinimumSize(500, 540);
    // The window's own background is painted in panel2 (autofill on), behind the host frame that
    // fills it edge to edge.
    QPalette background = about->palette();
    background.setColor(QPalette::Window, QColor(qs(palette::panel2)));
    about->setPalette(background);
    about->setAutoFillBackground(true);
    // The window serves this main window only; it goes with it.
    connect(this, &QObject::destroyed, about, &QObject::deleteLater);

    // Zero margins let the host frame, and the scroll area inside it, cover the whole window.
    auto* window_layout = new QVBoxLayout(about);
    window_layout->setContentsMargins(0, 0, 0, 0);
    auto* host = new QFrame(about);
    set_frame_style(host, "Panel");
    window_layout->addWidget(host);
    auto* host_layout = new QHBoxLayout(host);
    host_layout->setContentsMargins(0, 0, 0, 0);

    auto* canvas_area = new QScrollArea(host);
    canvas_area->setObjectName(QStringLiteral("about_canvas"));
    // The object-name selector limits this background and border rule to the scroll area itself,
    // so the buttons and labels inside keep their own styles.
    canvas_area->setStyleSheet(
        QStringLiteral("QScrollArea#about_canvas { background: %1; border: none; }").arg(qs(palette::panel)));
    canvas_area->setFrameShape(QFrame::NoFrame);
    canvas_area->setFocusPolicy(Qt::NoFocus);
    // The content takes the canvas's width and scrolls vertically only.
    canvas_area->setWidgetResizable(true);
    canvas_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    canvas_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // One wheel notch or arrow step moves the page by the shared PAGE_SCROLL_UNIT.
    canvas_area->verticalScrollBar()->setSingleStep(PAGE_SCROLL_UNIT);
    host_layout->addWidget(canvas_area);
    // The wheel anywhere over the window scrolls its page, whatever widget is
    // under the pointer: the main window's rule (the page holds nothing that
    // scrolls on its own).
    qApp->installEventFilter(make_wheel_rule(about, canvas_area));

    // Created without a parent; setWidget at the end hands it to the scroll area, which owns it
    // from then on.
    auto* content = new QFrame;
    content->setObjectName(QStringLiteral("about_content"));
    set_frame_style(content, "Panel");
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(22, 22, 22, 22);
    // With zero spacing, every gap on the page comes from the above/below arguments and addSpacing
    // calls, so moving a section means checking its gaps again.
    layout->setSpacing(0);

    // Each section starts with a sunken horizontal rule, a 14 px gap, then its title in bold 12
    // pt, flush left.
    const auto heading = [&](const QString& text) {
        auto* rule = new QFrame(content);
        rule->setFrameShape(QFrame::HLine);
        rule->setFrameShadow(QFrame::Sunken);
        layout->addWidget(rule);
        layout->addSpacing(14);
        add_left(layout, plain_label(content, text, "Panel", ui_font(12, true)));
    };
    // Body text uses the Hint style in 9 pt, wrapped at ABOUT_WRAP, with 5 px above and 8 px below
    // unless told otherwise.
    const auto paragraph = [&](const QString& text, int above = 5, int below = 8) {
        add_wrapped(layout, wrapped_label(content, text, "Hint", ui_font(9), ABOUT_WRAP), above, below);
    };

    add_left(layout, plain_label(content, qs(APP), "Panel", ui_font(20, true)));
    QLabel* subtitle =
        plain_label(content, QStringLiteral("Standard Edition — Version %1 | by Morvane Labs").arg(qs(APP_VERSION)),
                    "Hint", ui_font(9));
    // The subtitle sits 2 px under the title and 16 px above the first section rule.
    add_left(layout, subtitle, 2, 16);

    heading(QStringLiteral("À propos"));
    // clang-format off
    paragraph(QStringLiteral("KVO Tessarel analyse vos dossiers, prépare une sauvegarde prudente et vérifie les fichiers copiés. La source n’est jamais modifiée. Tous les traitements sont réalisés localement sur votre ordinateur."), 5, 15);
    // clang-format on

    heading(QStringLiteral("Votre avis compte"));
    paragraph(QStringLiteral(
        "Vous testez une version bêta. Quelques minutes de votre temps aident directement à améliorer Tessarel."));
    QPushButton* feedback = styled_button(content, QStringLiteral("Donner mon avis ↗"), "Primary", "feedback_button");
    // With this as the context object, the connection ends when the main window is destroyed.
    connect(feedback, &QPushButton::clicked, this, [this] { open_feedback(); });
    add_left(layout, feedback, 0, 15);

    heading(QStringLiteral("Guide et conditions"));
    auto* documents = new QFrame(content);
    set_frame_style(documents, "Panel");
    auto* documents_layout = new QHBoxLayout(documents);
    documents_layout->setContentsMargins(0, 0, 0, 0);
    documents_layout->setSpacing(0);
    QPushButton* guide = styled_button(documents, QStringLiteral("Guide utilisateur"), "Secondary", "guide_button");
    connect(guide, &QPushButton::clicked, this, [this] { open_guide(); });
    QPushButton* conditions =
        styled_button(documents, QStringLiteral("Conditions d’utilisation"), "Secondary", "conditions_button");
    // The About window is passed on, so the conditions can be shown in relation to it rather than
    // to the main window.
    connect(conditions, &QPushButton::clicked, this, [this, about] { open_conditions(about); });
    documents_layout->addWidget(guide);
    documents_layout->addSpacing(8);
    documents_layout->addWidget(conditions);
    // The trailing stretch keeps both buttons at their natural width, side by side on the left.
    documents_layout->addStretch(1);
    layout->addSpacing(8);
    layout->addWidget(documents);
    layout->addSpacing(15);

    heading(QStringLiteral("Mises à jour"));
    // The text is parented to the window, so it lives exactly as long as the window. The label
    // starts from its current value, and later changes reach the label through bind_label.
    auto* status = new ObservableText(QStringLiteral("Aucune vérification effectuée."), about);
    status->setObjectName(QStringLiteral("about_status"));
    QLabel* status_label = wrapped_label(content, status->get(), "Hint", ui_font(9), ABOUT_WRAP);
    status_label->setObjectName(QStringLiteral("about_status_label"));
    bind_label(status_label, status);
    add_wrapped(layout, status_label, 5, 8);
    QPushButton* check =
        styled_button(content, QStringLiteral("Vérifier les mises à jour"), "Secondary", "check_updates_button");
    add_left(layout, check);
    QPushButton* update_now =
        styled_button(content, QStringLiteral("Mettre à jour maintenant"), "Primary", "update_now_button");
    // Nothing in this method enables the button. It is handed only to check_updates, together with
    // the status text it may change.
    update_now->setEnabled(false);
    add_left(layout, update_now, 8, 15);
    connect(check, &QPushButton::clicked, this,
            [this, status, about, update_now] { check_updates(status, about, update_now); });

    heading(QStringLiteral("Morvane Ombrelle / Morvane Labs"));
    QPushButton* publisher = styled_button(content, QStringLiteral("Visiter Morvane Ombrelle / Morvane Labs ↗"),
                                           "Secondary", "publisher_button");
    connect(publisher, &QPushButton::clicked, this, [this] { dialogs().open_url(QUrl(qs(PUBLISHER_PAGE_URL))); });
    add_left(layout, publisher, 8, 15);

    heading(QStringLiteral("Soutenir Morvane Labs"));
    paragraph(qs(SUPPORT_TEXT));
    // donation_button places its own widgets on the page, and any text it wants shown goes through
    // paragraph, so it lands in the same layout with the usual gaps.
    donation_button(content, [&paragraph](const QString& text) { paragraph(text); });

    QLabel* copyright = plain_label(content, qs(COPYRIGHT), "Hint", ui_font(9));
    copyright->setObjectName(QStringLiteral("about_copyright"));
    add_left(layout, copyright, 18, 0);
    // The final stretch takes any spare height when the page is shorter than the canvas, keeping
    // everything pinned to the top.
    layout->addStretch(1);

    // Set once the page is complete. With setWidgetResizable on, the page takes the canvas's width
    // from here.
    canvas_area->setWidget(content);
    about->show();
    // Raises the new window to the front, even though it is not tied to the main window.
    about->activateWindow();
}

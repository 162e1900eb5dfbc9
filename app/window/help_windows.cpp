// The guide, the feedback form, the conditions of use, the contribution
// button and the support window. The About window is in about_window.cpp.
#include "help_windows.hpp"

#include "app_constants.hpp"
#include "online_rules.hpp"
#include "settings_store.hpp"
#include "tessarel_app.hpp"
#include "text_conversions.hpp"
#include "theme.hpp"
#include "visible_qtext.hpp"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include <algorithm>
#include <system_error>

namespace {

QString qs(std::string_view text) { return to_qstring(text); }

// The platform's message of a failed opening.
QString reason_of(const std::system_error& failure) {
    return visible_text(QString::fromLocal8Bit(failure.code().message()));
}

}  // namespace

QBoxLayout* box_layout_of(QWidget* container) { return static_cast<QBoxLayout*>(container->layout()); }

void add_left(QBoxLayout* layout, QWidget* widget, int above, int below) {
    if (above) layout->addSpacing(above);
    layout->addWidget(widget, 0, Qt::AlignLeft);
    if (below) layout->addSpacing(below);
}

void add_wrapped(QBoxLayout* layout, QLabel* label, int above, int below) {
    if (above) layout->addSpacing(above);
    // No alignment: an aligned item gets its size hint, and a wrapping label
    // then keeps a guessed width and loses lines. Without one, it takes the
    // width up to its maximum, at the left, and the height that width needs.
    layout->addWidget(label);
    if (below) layout->addSpacing(below);
}

QLabel* wrapped_label(QWidget* parent, const QString& text, const char* style, const QFont& font, int wrap) {
    QLabel* label = plain_label(parent, text, style, font);
    label->setWordWrap(true);
    label->setMaximumWidth(wrap);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QPushButton* styled_button(QWidget* parent, const QString& text, const char* style, const char* name) {
    auto* button = new QPushButton(text, parent);
    set_button_style(button, style);
    if (qstrcmp(style, "Primary") == 0) button->setFont(ui_font(10, true));
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void TessarelApp::open_guide() {
    if (const auto guide = app_file(GUIDE_FILE)) {
        try {
            dialogs().open_with_system(*guide);
        } catch (const std::system_error& failure) {
            dialogs().error(this, qs(APP),
                            QStringLiteral("Impossible d’ouvrir le guide :\n%1\n\nUn lecteur de PDF est nécessaire.")
                                .arg(reason_of(failure)));
        }
        return;
    }
    const QString guide_url = online_text(online_settings(), "guide_url");
    if (guide_url.startsWith(QLatin1String("https://"))) {
        const bool yes = dialogs().ask_yes_no(
            this, QStringLiteral("Guide utilisateur"),
            QStringLiteral("Le guide n’est pas présent sur cet ordinateur.\n\nVoulez-vous l’ouvrir depuis %1 ?")
                .arg(qs(PUBLISHER_SITE)));
        if (yes) dialogs().open_url(QUrl(guide_url));
        return;
    }
    // clang-format off
    dialogs().info(this, QStringLiteral("Guide utilisateur"), QStringLiteral("Le guide utilisateur de cette version est en cours de préparation.\n\nEn attendant :\n1. Choisissez la source et la destination.\n2. Sélectionnez Archive ou Miroir.\n3. Cliquez sur Analyser.\n4. Vérifiez les suppressions éventuelles, puis lancez l’archivage."));
    // clang-format on
}

void TessarelApp::open_feedback() {
    const QString address = online_text(online_settings(), "feedback_form_url");
    if (is_feedback_form_address(address)) {
        dialogs().open_url(QUrl(address));
        return;
    }
    dialogs().info(
        this, QStringLiteral("Donner mon avis"),
        QStringLiteral(
            "Le questionnaire n’est pas disponible pour le moment.\n\nVous pouvez écrire à Morvane Labs depuis %1.")
            .arg(qs(PUBLISHER_SITE)));
}

void TessarelApp::open_conditions(QWidget* owner) {
    if (const auto conditions = app_file(CONDITIONS_FILE)) {
        try {
            dialogs().open_with_system(*conditions);
            return;
        } catch (const std::system_error&) {
            // Reported like a missing file: reinstalling brings it back.
        }
    }
    // clang-format off
    const QString text = QStringLiteral("Le fichier des conditions d’utilisation est introuvable.\n\nRéinstallez Tessarel depuis %1 pour le récupérer.").arg(qs(PUBLISHER_SITE));
    // clang-format on
    dialogs().info(owner ? owner : this, QStringLiteral("Conditions d’utilisation"), text);
}

void TessarelApp::donation_button(QWidget* container, const std::function<void(const QString&)>& paragraph) {
    // Read once, when the window is built: an edit of the file shows in the
    // next window.
    const QString link = donation_url();
    if (link.isEmpty()) {
        paragraph(qs(DONATION_PENDING_TEXT));
        return;
    }
    QPushButton* button =
        styled_button(container, QStringLiteral("Faire une contribution libre ↗"), "Primary", "donation_button");
    connect(button, &QPushButton::clicked, this, [this, link] { dialogs().open_url(QUrl(link)); });
    add_left(box_layout_of(container), button);
}

void TessarelApp::show_support() {
    // A window closed a moment ago waits for its deletion hidden: it counts as gone.
    if (support_window && support_window->isVisible()) {
        if (support_window->isMinimized()) support_window->showNormal();
        support_window->raise();
        support_window->activateWindow();
        support_window->setFocus(Qt::ActiveWindowFocusReason);
        return;
    }

    // A dialog-kind window of the main window: it stays above it and has no
    // task-bar entry of its own; not modal.
    auto* window = new QWidget(this, Qt::Dialog);
    window->setObjectName(QStringLiteral("support_window"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Soutenir Morvane Labs — %1").arg(qs(APP)));
    window->resize(560, 470);
    window->setMinimumSize(480, 420);
    QPalette background = window->palette();
    background.setColor(QPalette::Window, QColor(qs(palette::panel)));
    window->setPalette(background);
    window->setAutoFillBackground(true);
    support_window = window;

    auto* window_layout = new QVBoxLayout(window);
    window_layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new QFrame(window);
    set_frame_style(content, "Panel");
    window_layout->addWidget(content);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(26, 26, 26, 26);
    layout->setSpacing(0);

    auto* heart = new QLabel(QStringLiteral("♥"), content);
    heart->setObjectName(QStringLiteral("support_heart"));
    heart->setTextFormat(Qt::PlainText);
    heart->setFont(symbol_font(30));
    heart->setStyleSheet(QStringLiteral("background: %1; color: %2;").arg(qs(palette::panel), qs(palette::gold)));
    add_left(layout, heart);
    QLabel* title = plain_label(content, QStringLiteral("Soutenir Morvane Labs"), "Panel", ui_font(17, true));
    title->setObjectName(QStringLiteral("support_title"));
    add_left(layout, title, 2, 10);

    const auto paragraph = [content, layout](const QString& text) {
        QLabel* label = wrapped_label(content, text, "Hint", ui_font(10), 500);
        label->setObjectName(QStringLiteral("support_paragraph"));
        add_wrapped(layout, label, 0, 16);
    };
    paragraph(qs(SUPPORT_TEXT));
    donation_button(content, paragraph);
    layout->addStretch(1);

    auto* bottom = new QFrame(content);
    set_frame_style(bottom, "Panel");
    auto* bottom_layout = new QHBoxLayout(bottom);
    bottom_layout->setContentsMargins(0, 0, 0, 0);
    bottom_layout->addStretch(1);
    QPushButton* close = styled_button(bottom, QStringLiteral("Fermer"), "Secondary", "close_button");
    connect(close, &QPushButton::clicked, window, &QWidget::close);
    bottom_layout->addWidget(close);
    layout->addWidget(bottom);

    // The window has no scroll bar: where the fonts of this system need
    // more height than the design gave (wider fallbacks for Segoe UI), the
    // window grows rather than cut the end of the text.
    window->setMinimumHeight(std::max(420, window_layout->totalHeightForWidth(480)));
    window->resize(560, std::max(470, window_layout->totalHeightForWidth(560)));
    window->show();
    window->activateWindow();
}

// What makes the main window usable without the mouse and with a screen
// reader, and what it accepts from the file manager: accessible names for
// every control, a Tab order that follows the screen, F1 for the guide, and
// local folders dropped onto the folder fields.
#include "tessarel_app.hpp"

#include "text_conversions.hpp"
#include "window_layout.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>

#include <functional>
#include <utility>

namespace {

// Accepts a local folder dropped from the file manager onto a folder field and
// hands its path over; anything else (files, several items, web addresses,
// plain text) is refused, so the field never receives "file:///…".
class FolderDrop final : public QObject {
public:
    FolderDrop(QObject* parent, std::function<void(const QString&)> dropped)
        : QObject(parent), dropped_(std::move(dropped)) {}

    static std::optional<QString> folder_of(const QMimeData* data) {
        if (data == nullptr || !data->hasUrls()) return std::nullopt;
        const QList<QUrl> urls = data->urls();
        if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
        const QString local = urls.front().toLocalFile();
        if (local.isEmpty() || !QFileInfo(local).isDir()) return std::nullopt;
        return local;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDropEvent*>(event);
                if (folder_of(drag->mimeData())) {
                    drag->setDropAction(Qt::CopyAction);
                    drag->accept();
                } else {
                    drag->ignore();
                }
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                const std::optional<QString> folder = folder_of(drop->mimeData());
                if (!folder) {
                    drop->ignore();
                    return true;
                }
                drop->setDropAction(Qt::CopyAction);
                drop->accept();
                dropped_(*folder);
                return true;
            }
            default:
                return QObject::eventFilter(watched, event);
        }
    }

private:
    std::function<void(const QString&)> dropped_;
};

}  // namespace

void TessarelApp::make_reachable() {
    // The folder fields: named by their captions, and a dropped folder goes in
    // as if typed (the analysis in hand is dropped).
    const struct {
        const char* side;
        const char* caption;
        ObservableText* value;
    } fields[] = {{"source", "Dossier source", source_var}, {"destination", "Dossier d’archives", destination_var}};
    for (const auto& field : fields) {
        auto* entry = findChild<QLineEdit*>(QLatin1String(field.side) + QStringLiteral("_entry"));
        if (!entry) continue;
        entry->setAccessibleName(QString::fromUtf8(field.caption));
        entry->setAcceptDrops(true);
        ObservableText* value = field.value;
        entry->installEventFilter(new FolderDrop(entry, [this, value, entry](const QString& folder) {
            value->set(normalise_folder(folder));
            entry->setFocus(Qt::OtherFocusReason);
            invalidate();
        }));
    }
    progress->setAccessibleName(QStringLiteral("Progression de l’archivage"));
    log->setAccessibleName(QStringLiteral("Journal de traitement"));
    // Tab leaves the read-only log as it leaves any other control.
    log->setTabChangesFocus(true);
    const struct {
        const char* name;
        const char* accessible;
    } named[] = {
        {"wordmark", "KVO Tessarel"},
        {"emblem", "Emblème KVO Tessarel"},
        {"progress_percent_label", "Pourcentage de l’archivage"},
        {"summary_label", "Résumé de l’analyse"},
        {"alerts_label", "Avertissements"},
        {"status_label", "État"},
        {"source_disk_label", "Disque de la source"},
        {"destination_disk_label", "Disque de la destination"},
    };
    for (const auto& item : named) {
        if (auto* widget = findChild<QWidget*>(QLatin1String(item.name)))
            widget->setAccessibleName(QString::fromUtf8(item.accessible));
    }

    // Tab follows the screen: the button row is built right to left at its
    // end, "Ouvrir la destination" standing left of "LANCER L’ARCHIVAGE".
    if (auto* open_button = findChild<QPushButton*>(QStringLiteral("open_destination_button"))) {
        setTabOrder(deletions_button, open_button);
        setTabOrder(open_button, copy_button);
        setTabOrder(copy_button, log);
    }

    // F1 opens the guide, from anywhere in the window.
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    help->setObjectName(QStringLiteral("guide_shortcut"));
    help->setContext(Qt::WindowShortcut);
    connect(help, &QShortcut::activated, this, [this] { open_guide(); });
}

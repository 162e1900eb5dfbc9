// The deletion preview: a window that lists every file a mirror run would
// delete in the destination, with a button to confirm the review and one to
// close without confirming. UI thread only.
#pragma once

#include <tessarel_core.hpp>

#include <QWidget>

#include <filesystem>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class DeletionPreview final : public QWidget {
    Q_OBJECT
public:
    // Builds the window for the plan's delete list, shown relative to root,
    // without showing it. A required preview is a window of owner (kept above
    // it); an optional one is independent (owner null). "J’ai vérifié cette
    // liste" emits confirmed(); whoever listens decides whether the window
    // closes. The window deletes itself when closed.
    DeletionPreview(QWidget* owner, const tessarel_core::AnalysisResult& plan, const std::filesystem::path& root,
                    bool required);

    // Shows the window and returns at once; a required preview takes the
    // input grab first, so no other window of the application gets input
    // until it closes.
    void open();

    bool required() const noexcept { return required_; }
    QLabel* heading = nullptr;
    QLabel* instruction = nullptr;
    QPlainTextEdit* list = nullptr;
    QPushButton* confirm_button = nullptr;
    QPushButton* close_button = nullptr;

signals:
    void confirmed();

private:
    bool required_ = false;
};

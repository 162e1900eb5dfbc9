// The deletion preview: a window that lists every file a mirror run would
// delete in the destination, with a button to confirm the review and one to
// close without confirming. UI thread only.
#pragma once

#include <tessarel_core.hpp>

#include "analysis_rules.hpp"

#include <QStringList>
#include <QWidget>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class DeletionPreview final : public QWidget {
    Q_OBJECT
public:
    // Builds the window for the plan's delete list, shown relative to the
    // destination, without showing it. A required preview is a window of owner (kept above
    // it); an optional one is independent (owner null). "J’ai vérifié cette
    // liste" emits confirmed(); whoever listens decides whether the window
    // closes. The window deletes itself when closed.
    //
    // The list holds its first PREVIEW_FIRST_LINES lines at once; the others
    // are added in order by short steps of the event loop, so that a list of
    // many thousands of lines never holds the window up. Until every line is
    // in, the confirmation button is disabled and the plan is kept alive.
    //
    // warnings, the plan's Mirror warnings, come first, above the heading, in
    // a frame no one can miss; Escape closes the window as "Fermer sans
    // valider" does.
    // versions_days: the run keeps versions that many days, which the
    // instruction says instead of the deletions being for good.
    DeletionPreview(QWidget* owner, std::shared_ptr<const tessarel_core::AnalysisResult> plan, bool required,
                    const QStringList& warnings = {}, std::optional<int> versions_days = std::nullopt);

    // Shows the window and returns at once; a required preview takes the
    // input grab first, so no other window of the application gets input
    // until it closes.
    void open();

    bool required() const noexcept { return required_; }
    QLabel* warning = nullptr;  // null without warnings
    QLabel* heading = nullptr;
    QLabel* instruction = nullptr;
    QPlainTextEdit* list = nullptr;
    QPushButton* confirm_button = nullptr;
    QPushButton* close_button = nullptr;

signals:
    void confirmed();

private:
    // Adds the next lines, at most count, to the end of the list in one insertion.
    void add_lines(std::size_t count);
    // One step: lines for a few milliseconds, then the next step or the end.
    void fill_step();
    // Arms the next step while lines remain; else enables the confirmation
    // and lets the plan go.
    void next_step_or_finish();

    bool required_ = false;
    // The plan whose lines are still being added; null once all are in.
    std::shared_ptr<const tessarel_core::AnalysisResult> plan_;
    std::size_t next_line_ = 0;
};

// The lines listed when the preview is built; the rest follow by steps.
inline constexpr std::size_t PREVIEW_FIRST_LINES = 1000;

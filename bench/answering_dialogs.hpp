// The window benchmarks' dialogs: every question is answered yes at once and
// every box closed at once, so the offscreen loop never waits; the boxes are
// counted by kind.
#pragma once

#include "dialogs.hpp"

#include <cstdio>
#include <filesystem>
#include <optional>

class AnsweringDialogs final : public Dialogs {
public:
    int questions = 0;
    int warnings = 0;
    int others = 0;
    int infos = 0;
    void info(QWidget*, const QString&, const QString&) override {
        ++others;
        ++infos;
    }
    void warning(QWidget*, const QString&, const QString& text) override {
        ++warnings;
        last_warning = text;
    }
    void error(QWidget*, const QString&, const QString& text) override {
        ++others;
        std::fprintf(stderr, "unexpected error box: %s\n", qPrintable(text));
    }
    bool ask_yes_no(QWidget*, const QString&, const QString&) override {
        ++questions;
        return true;
    }
    std::optional<QString> pick_folder(QWidget*, const QString&) override { return std::nullopt; }
    bool open_url(const QUrl&) override { return false; }
    void open_with_system(const std::filesystem::path&) override {}

    QString last_warning;
};

// The window benchmarks' program and settings folders, inside a temporary
// folder removed at the end, so that a run reads and writes no one's settings.
#pragma once

#include "settings_store.hpp"
#include "text_conversions.hpp"

#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <optional>

// The temporary folder's path, the program's locations pointing into it; no
// value, after a message, when it could not be made.
inline std::optional<std::filesystem::path> use_private_home(const QTemporaryDir& home) {
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return std::nullopt;
    }
    const std::filesystem::path root = to_path(home.path());
    std::filesystem::create_directories(root / "program");
    std::filesystem::create_directories(root / "appdata");
    set_locations(locations_for(root / "program", root / "appdata"));
    return root;
}

// The top-down walk of a folder tree shared by the two walks of the analysis.
//
// For each folder: list all its entries; process its file entries in listing
// order; then enter its subfolders in listing order, each with its whole
// subtree before the next. An entry is a subfolder when it is a folder or a
// link to one; a link to a folder is not entered, only shown to the visitor.
// A folder that cannot be listed, at the start or part-way, is skipped
// entirely and reported.
#pragma once

#include "paths_detail.hpp"
#include "read_ahead.hpp"
#include "walk.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

namespace tessarel_core::detail {

// Folders deeper than this give back their handles once their files are
// done and their subfolders are opened by full path, so a very deep tree
// cannot run the process out of file descriptors.
inline constexpr std::size_t KEEP_OPEN_DEPTH = 128;

// Walks the tree below `root`; returns false when the visitor asked to stop.
// The Visitor provides:
//   using State = ...;  per-folder state, reused from folder to folder
//   bool cancelled();   tested before each entry that may be a file
//   void enter(State& state, State* parent, std::string_view name, const std::filesystem::path& path);
//       a folder just listed (parent null and name empty for the root);
//       name.data() is NUL-terminated
//   void folder_failed(State* parent, std::string_view name, const std::filesystem::filesystem_error& error);
//   void file(State& state, const FolderHandle& folder, const std::filesystem::path& folder_path,
//             std::string_view name, const Probe& probe);   name.data() is NUL-terminated
//   void folder_link(State& state, const FolderHandle& folder, const std::filesystem::path& folder_path,
//                    std::string_view name);   an entry that is a link to a folder, not entered
//   void release(State& state);   the folder's files are done and it lies deeper than KEEP_OPEN_DEPTH
//   void leave(State& state, State* parent);   its whole subtree is done
// and may provide
//   void listed(State& state, const Listing& listing);   right after enter, before the folder's files
//   bool skip_folder(State& state, std::string_view name);   true: the subfolder `name` is not entered
//   bool skip_folder(State* parent, std::string_view name, const FolderHandle& folder,
//                    const std::filesystem::path& path);
//       a subfolder just opened, before it is listed: true leaves it out,
//       not entered (the visitor says why); the other root of a backup
//       reached by another path is never walked
// `probe` tells what the walk already read of the entry while telling files
// from folders (links and entries of unknown kind); `read` false otherwise.
// A visitor that reads ahead (read_ahead.hpp) gets every file entry read
// beforehand, shared with the helper of `settings` when there is one.
// Whatever the visitor throws leaves the walk, every handle closed and the
// helper stopped.
template <class Visitor>
bool walk_tree(const std::filesystem::path& root, Visitor& visitor, const ReadAheadSettings& settings = {}) {
    using State = typename Visitor::State;
    struct Frame {
        FolderHandle handle;
        Listing listing;
        std::size_t next = 0;
        std::filesystem::path path;
        State state;
    };
    // One frame per depth, kept and reused: a walk allocates per depth
    // reached, not per folder or per file.
    std::vector<std::unique_ptr<Frame>> frames;
    auto frame_at = [&frames](std::size_t depth) -> Frame& {
        if (frames.size() <= depth) frames.push_back(std::make_unique<Frame>());
        return *frames[depth];
    };

    auto reader = [&settings] {
        if constexpr (ReadsAhead<Visitor>) {
            return AheadReader<Visitor>(settings);
        } else {
            return 0;  // the walk reads alone, as it goes
        }
    }();

    auto process_files = [&visitor, &reader](Frame& frame) -> bool {
        if constexpr (ReadsAhead<Visitor>) {
            return reader.process(visitor, frame.state, frame.handle, frame.listing, frame.path);
        } else {
            for (std::size_t i = 0; i < frame.listing.size(); ++i) {
                EntryKind kind = frame.listing.kind(i);
                if (kind == EntryKind::folder) continue;
                if (visitor.cancelled()) return false;
                const char* name = frame.listing.c_name(i);
                Probe probe;
                if (kind == EntryKind::unknown) {
                    probe.error = frame.handle.stat(name, probe.metadata, false);
                    probe.read = true;
                    if (!probe.error && probe.metadata.type == FileType::folder) {
                        frame.listing.set_kind(i, EntryKind::folder);
                        continue;
                    }
                    if (!probe.error && probe.metadata.type == FileType::link) kind = EntryKind::link;
                    probe.kind_unread = static_cast<bool>(probe.error);
                }
                if (kind == EntryKind::link) {
                    probe.error = frame.handle.stat(name, probe.metadata, true);
                    probe.read = true;
                    probe.kind_unread = static_cast<bool>(probe.error);
                    // A link to a folder is a subfolder, never entered.
                    if (!probe.error && probe.metadata.type == FileType::folder) {
                        visitor.folder_link(frame.state, frame.handle, frame.path, frame.listing.name(i));
                        continue;
                    }
                }
                visitor.file(frame.state, frame.handle, frame.path, frame.listing.name(i), probe);
            }
            return true;
        }
    };

    {
        Frame& top = frame_at(0);
        try {
            top.handle = FolderHandle::open(root);
            top.handle.list(top.listing, root);
            top.listing.sort_by_name();
        } catch (const std::filesystem::filesystem_error& error) {
            visitor.folder_failed(nullptr, std::string_view(), error);
            return true;
        }
        top.path = root;
        top.next = 0;
        visitor.enter(top.state, nullptr, std::string_view(""), top.path);
        if constexpr (requires { visitor.listed(top.state, top.listing); }) visitor.listed(top.state, top.listing);
        if (!process_files(top)) return false;
    }

    std::size_t depth = 1;
    while (depth > 0) {
        Frame& frame = *frames[depth - 1];
        State* parent = depth > 1 ? &frames[depth - 2]->state : nullptr;
        while (frame.next < frame.listing.size() && frame.listing.kind(frame.next) != EntryKind::folder) ++frame.next;
        if (frame.next == frame.listing.size()) {
            visitor.leave(frame.state, parent);
            frame.handle.close();
            --depth;
            continue;
        }
        std::size_t index = frame.next++;
        std::string_view name = frame.listing.name(index);
        if constexpr (requires { visitor.skip_folder(frame.state, name); }) {
            if (visitor.skip_folder(frame.state, name)) continue;
        }
        Frame& child = frame_at(depth);
        child.path = join_name(frame.path, name);
        try {
            child.handle = frame.handle.is_open() ? frame.handle.open_child(frame.listing.c_name(index), child.path)
                                                  : FolderHandle::open(child.path, false);
            if constexpr (requires { visitor.skip_folder(&frame.state, name, child.handle, child.path); }) {
                if (visitor.skip_folder(&frame.state, name, child.handle, child.path)) {
                    child.handle.close();
                    continue;
                }
            }
            child.handle.list(child.listing, child.path);
            child.listing.sort_by_name();
        } catch (const std::filesystem::filesystem_error& error) {
            child.handle.close();
            visitor.folder_failed(&frame.state, name, error);
            continue;
        }
        child.next = 0;
        visitor.enter(child.state, &frame.state, name, child.path);
        if constexpr (requires { visitor.listed(child.state, child.listing); })
            visitor.listed(child.state, child.listing);
        ++depth;
        if (!process_files(child)) return false;
        if (depth > KEEP_OPEN_DEPTH) {
            child.handle.close();
            visitor.release(child.state);
        }
    }
    return true;
}

}  // namespace tessarel_core::detail

// The file entries of a folder, examined in listing order on the calling
// thread while a helper thread reads their metadata ahead.
//
// A folder's entries go by windows of at most `window` file entries. In a
// window the calling thread takes entries from the front, reading each one's
// metadata itself unless the helper already has; the helper takes entries
// from the back. Each entry is claimed once, by one of the two, so every
// metadata read is made exactly once, as by a walk on one thread; the
// calling thread then hands the entries to the visitor strictly in listing
// order, testing the cancel flag before each. Only the reads move: whatever
// the visitor does (the plan, the counters, the notices) stays on the
// calling thread.
#pragma once

#include "helper_thread.hpp"
#include "walk.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

namespace tessarel_core::detail {

// What the walk already read of a file entry: the entry's own metadata
// (following links) or the failure to read it.
struct Probe {
    bool read = false;
    std::error_code error;
    Metadata metadata;
    // The read failed before the entry's kind was known (the listing gave
    // none, or it is a link whose target could not be read): it may be a
    // folder as well as a file.
    bool kind_unread = false;
};

// How the metadata reads of a walk are shared.
struct ReadAheadSettings {
    HelperThread* helper = nullptr;  // none: every read on the calling thread
    std::size_t window = 1024;       // file entries read ahead at most, per folder at a time
    std::size_t min_shared = 16;     // a window of fewer file entries stays on the calling thread
    // For tests: the calling thread lets the helper read the last entry of
    // each shared window before it starts, so both threads surely share the
    // work; and the entries that the helper read are counted.
    bool helper_first = false;
    std::atomic<std::size_t>* helper_reads = nullptr;
};

// A visitor whose file entries are read ahead provides
//   using Ahead = ...;   what it reads of an entry besides the entry itself
//   static std::error_code reopen_for_helper(const State& state, FolderHandle& out) noexcept;
//       the helper's own handle for those reads (left closed when none is needed)
//   static void read_ahead(const State& state, const FolderHandle* own, const char* name, const Probe& probe,
//                          Ahead& ahead) noexcept;
//       called on either thread: `own` is the helper's handle, or null on
//       the calling thread, which reads through `state`; it only reads
template <class Visitor>
concept ReadsAhead = requires {
    typename Visitor::Ahead;
};

template <class Visitor>
class AheadReader {
public:
    using State = typename Visitor::State;
    using Ahead = typename Visitor::Ahead;

    explicit AheadReader(const ReadAheadSettings& settings)
        : settings_(settings),
          window_(settings.window == 0 ? 1 : settings.window),
          slots_(std::make_unique<Slot[]>(window_)) {}

    // Hands every file entry of the folder to the visitor in listing order;
    // marks entries found to be folders as such in `listing`. Returns false
    // when the visitor asked to stop. Whatever the visitor throws leaves
    // here, the helper stopped first.
    bool process(Visitor& visitor, State& state, const FolderHandle& handle, Listing& listing,
                 const std::filesystem::path& path) {
        std::size_t next = 0;
        while (next < listing.size()) {
            std::size_t count = 0;
            for (; next < listing.size() && count < window_; ++next) {
                EntryKind kind = listing.kind(next);
                if (kind == EntryKind::folder) continue;
                Slot& slot = slots_[count++];
                slot.index = static_cast<std::uint32_t>(next);
                slot.kind = kind;
                slot.read = Read{};
                slot.claim.store(FREE, std::memory_order_relaxed);
            }
            if (count == 0) break;
            if (!process_window(visitor, state, handle, listing, path, count)) return false;
        }
        return true;
    }

private:
    enum : int { FREE, BY_HELPER, BY_CALLER, DONE };

    struct Read {
        bool folder = false;       // a metadata read found a folder: entered later as a subfolder
        bool folder_link = false;  // a link to a folder: shown, never entered
        Probe probe;
        Ahead ahead;
    };

    struct Slot {
        std::atomic<int> claim{FREE};
        std::uint32_t index = 0;
        EntryKind kind = EntryKind::file;
        Read read;
    };

    // The reads of one entry, the same whichever thread makes them.
    static void read_entry(const State& state, const FolderHandle& handle, const FolderHandle* own, const char* name,
                           EntryKind kind, Read& out) noexcept {
        Probe& probe = out.probe;
        if (kind == EntryKind::unknown) {
            probe.error = handle.stat(name, probe.metadata, false);
            probe.read = true;
            if (!probe.error && probe.metadata.type == FileType::folder) {
                out.folder = true;
                return;
            }
            if (!probe.error && probe.metadata.type == FileType::link) kind = EntryKind::link;
            probe.kind_unread = static_cast<bool>(probe.error);
        }
        if (kind == EntryKind::link) {
            probe.error = handle.stat(name, probe.metadata, true);
            probe.read = true;
            probe.kind_unread = static_cast<bool>(probe.error);
            if (!probe.error && probe.metadata.type == FileType::folder) {
                out.folder_link = true;
                return;
            }
        }
        if (!probe.read) {
            probe.error = handle.stat(name, probe.metadata, true);
            probe.read = true;
        }
        Visitor::read_ahead(state, own, name, probe, out.ahead);
    }

    // The helper's share of a window: entries from the back, until it meets
    // one that the calling thread took or is told to stop. It reads through
    // handles of its own.
    class Task final : public HelperThread::Task {
    public:
        Task(Slot* slots, std::size_t count, const State& state, const Listing& listing)
            : slots_(slots), count_(count), state_(state), listing_(listing) {}

        // Opens the helper's handles; false when they cannot be had.
        bool open(const FolderHandle& folder) noexcept {
            return !folder.reopen_for_lookup(folder_) && !Visitor::reopen_for_helper(state_, own_);
        }

        void run() noexcept override {
            std::size_t done = 0;
            for (std::size_t k = count_; k-- > 0;) {
                if (stop.load(std::memory_order_relaxed)) break;
                Slot& slot = slots_[k];
                int expected = FREE;
                if (!slot.claim.compare_exchange_strong(expected, BY_HELPER, std::memory_order_acq_rel)) break;
                read_entry(state_, folder_, &own_, listing_.c_name(slot.index), slot.kind, slot.read);
                slot.claim.store(DONE, std::memory_order_release);
                ++done;
            }
            reads = done;
        }

        std::atomic<bool> stop{false};
        std::size_t reads = 0;

    private:
        Slot* slots_;
        std::size_t count_;
        const State& state_;
        const Listing& listing_;
        FolderHandle folder_;  // the folder listed
        FolderHandle own_;     // the visitor's
    };

    // Stops the helper's share of a window and waits until it has let go, on
    // every way out (the end, a cancellation, an exception).
    class Withdrawal {
    public:
        Withdrawal(HelperThread* helper, Task& task, std::atomic<std::size_t>* reads)
            : helper_(helper), task_(task), reads_(reads) {}
        Withdrawal(const Withdrawal&) = delete;
        Withdrawal& operator=(const Withdrawal&) = delete;
        ~Withdrawal() {
            if (helper_ == nullptr) return;
            task_.stop.store(true, std::memory_order_relaxed);
            helper_->withdraw();
            if (reads_ != nullptr) reads_->fetch_add(task_.reads, std::memory_order_relaxed);
        }

    private:
        HelperThread* helper_;
        Task& task_;
        std::atomic<std::size_t>* reads_;
    };

    // Waits for an entry that the helper took: it is reading it, which takes
    // the time of a metadata read or two, so yielding beats going to sleep.
    // (Not std::atomic::wait, which some standard libraries of the Windows
    // build implement with missed wake-ups.)
    static void wait_done(const std::atomic<int>& claim) noexcept {
        while (claim.load(std::memory_order_acquire) != DONE) std::this_thread::yield();
    }

    bool process_window(Visitor& visitor, State& state, const FolderHandle& handle, Listing& listing,
                        const std::filesystem::path& path, std::size_t count) {
        Task task(slots_.get(), count, state, listing);
        HelperThread* helper = settings_.helper;
        if (helper != nullptr && (count < settings_.min_shared || !task.open(handle) || !helper->post(task)))
            helper = nullptr;
        Withdrawal withdrawal(helper, task, settings_.helper_reads);
        if (helper != nullptr && settings_.helper_first) wait_done(slots_[count - 1].claim);

        for (std::size_t k = 0; k < count; ++k) {
            if (visitor.cancelled()) return false;
            Slot& slot = slots_[k];
            int seen = FREE;
            if (slot.claim.compare_exchange_strong(seen, BY_CALLER, std::memory_order_acq_rel)) {
                read_entry(state, handle, nullptr, listing.c_name(slot.index), slot.kind, slot.read);
            } else {
                wait_done(slot.claim);
            }
            const Read& read = slot.read;
            if (read.folder) {
                listing.set_kind(slot.index, EntryKind::folder);
                continue;
            }
            std::string_view name = listing.name(slot.index);
            if (read.folder_link) {
                visitor.folder_link(state, handle, path, name);
                continue;
            }
            visitor.file(state, handle, path, name, read.probe, read.ahead);
        }
        return true;
    }

    ReadAheadSettings settings_;
    std::size_t window_;
    std::unique_ptr<Slot[]> slots_;
};

}  // namespace tessarel_core::detail

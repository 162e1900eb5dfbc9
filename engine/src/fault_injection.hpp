// Test-only seam of the file-I/O layer: makes the Nth call of an operation
// fail with a chosen error number, or makes the Nth write alter what it wrote
// (as a faulty kernel copy or file system would), counts calls, and lets a
// test look at the file system just before a call. Unused, it costs one relaxed atomic load per
// operation. Tests arm it from one thread and run the copy on that thread;
// the state is process-wide, so tests that arm it must not run concurrently
// (GoogleTest runs the tests of one executable one after the other).
#pragma once

#include <atomic>
#include <functional>

namespace tessarel_core::detail::fault {

enum class Op {
    write,         // one write of the temporary file (also one in-kernel range copy)
    fsync,         // forcing a file to disk
    close,         // closing a file: the temporary file first, then the source
    rename,        // a rename over the destination
    set_mode,      // a permission change by path (the read-only retry of the rename)
    set_xattr,     // writing one extended attribute
    cancel_check,  // a test of the cancel flag by the copy or digest loops (counted, never failed)
    sync_folder,   // forcing one folder's entries (renames) to disk
    write_out,     // starting, or waiting for, the writing out of a range of a file to the device (never failed)
    keep_move,     // moving a destination entry into the versions kept (move_destination_entry)
    count_         // number of operations, not one itself
};

// Counted calls and planned failures; reset() forgets them all.
void reset();
// The `nth` call of `op` (1 = the next one) from the last reset fails with errno `code`.
void fail_nth(Op op, int nth, int code);
// What on_call() returns for a write that alter_nth_write() planned: the write is
// performed, then the first byte it put in the file is inverted.
inline constexpr int ALTER = -1;
// The `nth` write (1 = the next one; an in-kernel range copy counts as one)
// succeeds and then alters the first byte it wrote. A write that moved no
// byte hands the alteration on to the next write. Writes only.
void alter_nth_write(int nth);
// Calls of `op` seen since the last reset.
int calls(Op op);
// Called with the operation and its 1-based call number just before the call
// is performed (or failed); cleared by reset().
void set_observer(std::function<void(Op, int)> observer);

// True once anything was armed or observed since the process started; the
// layer skips the seam entirely otherwise.
extern std::atomic<bool> active;

// The layer's hook: counts the call and returns the error number it must fail
// with, 0 to perform it, or ALTER (writes only) to perform it and then alter
// the first byte written.
int on_call_slow(Op op);
inline int on_call(Op op) {
    if (!active.load(std::memory_order_relaxed)) return 0;
    return on_call_slow(op);
}

}  // namespace tessarel_core::detail::fault

#include "chunk_io.hpp"

#include "fault_injection.hpp"

#include <array>
#include <mutex>
#include <new>
#include <system_error>

namespace tessarel_core::detail {

namespace {

constexpr std::align_val_t ALIGNMENT{4096};

// The buffers given back, kept for the next ones, so that a run of small
// files allocates once. Shared by every thread under a lock rather than kept
// per thread: the Windows toolchain may free a thread's storage before it
// runs the thread's destructors, which then free what they read from freed
// memory. Never destroyed, so that a worker still copying while the program
// ends finds it whole.
class BufferPool {
public:
    std::byte* take() {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (kept_ > 0) return buffers_[--kept_];
        }
        return static_cast<std::byte*>(::operator new[](CHUNK, ALIGNMENT));
    }
    void give(std::byte* buffer) noexcept {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (kept_ < buffers_.size()) {
                buffers_[kept_++] = buffer;
                return;
            }
        }
        ::operator delete[](buffer, ALIGNMENT);
    }

private:
    std::mutex lock_;
    // A copy's buffer and its digest's second one, and the same for a
    // verification running beside it.
    std::array<std::byte*, 4> buffers_{};
    std::size_t kept_ = 0;
};

BufferPool& buffer_pool() {
    static BufferPool& pool = *new BufferPool;
    return pool;
}

}  // namespace

void check_cancel(const CancelFlag* cancelled) {
    fault::on_call(fault::Op::cancel_check);
    if (cancelled != nullptr && cancelled->is_set()) throw Cancelled();
}

ChunkBuffer::ChunkBuffer() : data_(buffer_pool().take()) {}

ChunkBuffer::~ChunkBuffer() { buffer_pool().give(data_); }

DigestFeeder::~DigestFeeder() {
    if (pending_.valid()) pending_.wait();
}

void DigestFeeder::feed(std::size_t count) {
    if (digest_ == nullptr || count == 0) return;
    std::byte* data = buffer();
    if (!aside_) {
        digest_->update(data, count);
        return;
    }
    // The chunk before is digested: its buffer takes the next chunk.
    if (pending_.valid()) pending_.get();
    if (!second_) second_.emplace();
    try {
        pending_ = std::async(std::launch::async, [digest = digest_, data, count] { digest->update(data, count); });
    } catch (const std::system_error&) {
        // No thread to be had: digested here, as without `aside`.
        digest_->update(data, count);
    }
    use_second_ = !use_second_;
}

void DigestFeeder::finish() {
    if (pending_.valid()) pending_.get();
}

}  // namespace tessarel_core::detail

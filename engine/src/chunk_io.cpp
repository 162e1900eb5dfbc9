#include "chunk_io.hpp"

#include "fault_injection.hpp"

#include <new>
#include <system_error>

namespace tessarel_core::detail {

namespace {

constexpr std::align_val_t ALIGNMENT{4096};

struct CachedBuffer {
    std::byte* data = nullptr;
    bool lent = false;
    ~CachedBuffer() {
        if (data != nullptr) ::operator delete[](data, ALIGNMENT);
    }
};

thread_local CachedBuffer cached_buffer;

}  // namespace

void check_cancel(const CancelFlag* cancelled) {
    fault::on_call(fault::Op::cancel_check);
    if (cancelled != nullptr && cancelled->is_set()) throw Cancelled();
}

ChunkBuffer::ChunkBuffer() {
    if (!cached_buffer.lent) {
        if (cached_buffer.data == nullptr)
            cached_buffer.data = static_cast<std::byte*>(::operator new[](CHUNK, ALIGNMENT));
        cached_buffer.lent = true;
        data_ = cached_buffer.data;
        cached_ = true;
    } else {
        data_ = static_cast<std::byte*>(::operator new[](CHUNK, ALIGNMENT));
    }
}

ChunkBuffer::~ChunkBuffer() {
    if (cached_)
        cached_buffer.lent = false;
    else
        ::operator delete[](data_, ALIGNMENT);
}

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

#include "chunk_io.hpp"

#include "fault_injection.hpp"

#include <new>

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

}  // namespace tessarel_core::detail

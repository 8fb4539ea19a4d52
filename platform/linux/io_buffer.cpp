// Page-aligned buffers, on Linux.
#include "platform/runtime/io_buffer.h"

#include <cstdint>
#include <new>
#include <unistd.h>

// Gives page-aligned room inside an ordinary vector, sized page - 1 bytes over the request so that
// an aligned start always fits; the pointer lasts only until the vector reallocates.
std::size_t page_size()
{
    static const std::size_t page = [] {
        long got = sysconf(_SC_PAGESIZE);
        return got > 0 ? static_cast<std::size_t>(got) : std::size_t{4096};
    }();
    return page;
}

unsigned char* page_aligned_room(std::vector<unsigned char>& storage, std::size_t size)
{
    std::size_t page = page_size();
    if (size > SIZE_MAX - page)
        return nullptr;
    try {
        storage.resize(size + page - 1);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    auto at = reinterpret_cast<std::uintptr_t>(storage.data());
    // The outer remainder keeps an aligned start at offset 0; with 4096-byte pages, a start 4000
    // bytes into one moves on by 96.
    return storage.data() + (page - at % page) % page;
}

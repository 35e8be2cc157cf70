// The pages of the records made ahead of a large file's loading, on another thread.
#include "store/store.h"

#include "store/window.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>

#if !defined(_WIN32)
#include <sys/mman.h>
#endif

using namespace store_window;

namespace {

#if defined(MADV_POPULATE_WRITE)
// Makes the pages of `size` bytes at `room`, whole pages inside it.
void populate(void* room, std::size_t size) {
    constexpr std::uintptr_t page = 4096;
    const auto at = reinterpret_cast<std::uintptr_t>(room);
    const std::uintptr_t first = (at + page - 1) & ~(page - 1);
    const std::uintptr_t end = (at + size) & ~(page - 1);
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}
#endif

} // namespace

first_pages_ahead::~first_pages_ahead() {
    if (thread_.joinable())
        thread_.join();
}

void first_pages_ahead::start(std::int32_t blocks, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
    if (thread_.joinable() || blocks <= 0 || bytes == 0)
        return;
    const double expected = static_cast<double>(blocks) * static_cast<double>(rest_) /
                            static_cast<double>(bytes) * 1.25;
    const auto records =
        static_cast<std::size_t>(std::min(expected, static_cast<double>(STORE_PIECE)));
    try {
        thread_ = std::thread([records] {
            populate(net_message.first_room(), records * sizeof(demo_block));
            populate(vtable.first_room(), records * sizeof(std::int32_t));
        });
    } catch (const std::system_error&) {
        // The loading takes the faults.
    }
#else
    (void)blocks;
    (void)bytes;
    (void)rest_;
#endif
}

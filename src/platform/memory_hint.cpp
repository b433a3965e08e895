#include "platform/memory_hint.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

void prefer_huge_pages(void* data, std::size_t size) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (begin + size) & ~(kHuge - 1);
    // Only whole huge pages inside the buffer; smaller buffers are left alone.
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace platform

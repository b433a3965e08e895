#pragma once
// Hints to the kernel about how memory will be used.
#include <cstddef>

namespace platform {

// Asks for huge pages behind [data, data + size) where the kernel allows it, so a large buffer
// that is about to be filled costs a few page faults rather than thousands. Only a hint: it
// changes no contents and may do nothing.
void prefer_huge_pages(void* data, std::size_t size);

}  // namespace platform

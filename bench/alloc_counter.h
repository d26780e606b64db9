// Counts the allocations made through the global operator new.
#pragma once

#include <atomic>
#include <cstdint>

namespace alloc_counter {

std::uint64_t Count() noexcept;

}  // namespace alloc_counter

#pragma once
// The sample formats an audio device may offer, by the names the device list shows.
#include <cstdint>
#include <optional>
#include <string_view>

namespace recorder {

enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };

std::string_view format_name(SampleFormat format);
// None for a name outside the table.
std::optional<SampleFormat> parse_sample_format(std::string_view name);
// The nine formats a recording can be captured in; 64-bit integers and "u32" are refused.
bool is_accepted(SampleFormat format);
// A name outside the table counts as refused.
bool is_accepted_format(std::string_view name);

}  // namespace recorder

/*
 * Answers questions about sample formats from one table. Lookups by enumerator index it directly,
 * lookups by name scan it, and is_accepted_format chains the two.
 */
#include "recorder/sample_format.h"

#include <array>
#include <utility>

namespace recorder {
namespace {

struct Entry {
    SampleFormat format;
    std::string_view name;
    bool accepted;
};

// Rows must stand in the enum's order, because the enumerator's value is the index: F32 is 10 and
// reads the eleventh row. A format added to the enum needs its row at the same position.
constexpr std::array<Entry, 12> kFormats{{
    {SampleFormat::I8, "i8", true},
    {SampleFormat::I16, "i16", true},
    {SampleFormat::I24, "i24", true},
    {SampleFormat::I32, "i32", true},
    {SampleFormat::I64, "i64", false},
    {SampleFormat::U8, "u8", true},
    {SampleFormat::U16, "u16", true},
    {SampleFormat::U24, "u24", true},
    {SampleFormat::U32, "u32", false},
    {SampleFormat::U64, "u64", false},
    {SampleFormat::F32, "f32", true},
    {SampleFormat::F64, "f64", true},
}};

}  // namespace

std::string_view format_name(SampleFormat format) {
    return kFormats[std::to_underlying(format)].name;
}

std::optional<SampleFormat> parse_sample_format(std::string_view name) {
    // The match is exact and case-sensitive, so "F32" finds nothing.
    for (const Entry& e : kFormats)
        if (e.name == name) return e.format;
    return std::nullopt;
}

bool is_accepted(SampleFormat format) { return kFormats[std::to_underlying(format)].accepted; }

bool is_accepted_format(std::string_view name) {
    const auto format = parse_sample_format(name);
    return format && is_accepted(*format);
}

}  // namespace recorder

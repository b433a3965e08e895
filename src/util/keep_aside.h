#pragma once
// Keeping a file that could not be read beside it, under a name of its own, before it is
// replaced: several such copies, never one overwriting another.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// The copies of `file` are named `file` + `suffix` for the first, then `file` + `suffix` + "-2",
// "-3" and so on: each new copy takes the number after the highest in use, so the highest
// number is always the newest, and a copy once made is never renamed or overwritten.
//
// Moves `file` to the next name, then drops the oldest copies beyond the `keep` newest. Bytes
// kept before are kept as new: their older copies are removed once the new one is made, and
// when the newest copy holds them already, `file` is left where it is. Names taken by anything
// but a regular file are passed over and never removed. Gives the name of the copy that holds
// the bytes, nothing when there is no `file`, or why it could not be moved (then `file` and
// every copy are as they were).
std::expected<std::optional<std::filesystem::path>, std::string> keep_aside(const std::filesystem::path& file,
                                                                            std::string_view suffix,
                                                                            std::size_t keep);

}  // namespace util

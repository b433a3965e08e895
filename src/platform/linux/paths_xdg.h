#pragma once
// Directories and the preferred locale from the XDG base directories and GLib's locale guess.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/paths.h"

namespace platform {

std::unique_ptr<Paths> make_xdg_paths();

// `base` joined with the application identifier; `what` names the base in the error text.
// An empty or relative base is an error: writing below the working directory is never meant.
std::expected<std::filesystem::path, std::string> app_dir_under(std::string_view base,
                                                                std::string_view what);

// A POSIX locale name ("ru_RU.UTF-8", "sr_RS@latin") as a language tag ("ru_RU", "sr_RS");
// "C" and "POSIX" (any codeset) give "".
std::string locale_tag(std::string_view raw);

}  // namespace platform

#pragma once
// The JSON store service on files in one directory.
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/store.h"

namespace platform {

// `dir` is asked for at each first opening of a name; an error there fails the opening.
using DirProvider = std::function<std::expected<std::filesystem::path, std::string>()>;

std::unique_ptr<StoreService> make_json_store_service(DirProvider dir);

}  // namespace platform

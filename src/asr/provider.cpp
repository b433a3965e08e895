/*
 * Trims and lowercases the text before comparing, so " DashScope " and "qwen" both give Qwen.
 */
#include "asr/provider.h"

#include "util/text.h"

namespace asr {

Provider Provider::from_str(std::string_view text) {
    auto t = util::ascii_lower(util::trim(text));
    if (t == "qwen" || t == "dashscope") return Qwen;
    if (t == "google" || t == "chromium") return Google;
    if (t == "local" || t == "parakeet") return Local;
    return OpenAi;
}

}  // namespace asr

/*
 * Splits the reply into lines, parses each as JSON and appends the kept transcripts to one string.
 * Lines of another JSON shape are passed over, while one unparsable line discards everything
 * gathered so far. An HTML page is refused before any line is read.
 */
#include "asr/ndjson.h"

#include <nlohmann/json.hpp>

#include "util/json_limits.h"
#include "util/text.h"

namespace asr {

std::expected<std::string, AsrError> parse_google_ndjson(std::string_view text) {
    if (util::trim_start(text).starts_with("<"))
        return std::unexpected(AsrError::bad_response(std::string(kHintGoogleHtmlCaptcha)));

    std::string joined;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto nl = text.find('\n', start);
        auto line = util::trim(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        // After the last line start lies past text.size(), which ends the loop: for "a\nb" it goes
        // 0, 2, 4.
        start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        // A line opening with this prefix is dropped whole, because it would fail as JSON.
        if (line.empty() || line.starts_with(")]}'")) continue;

        auto parsed = util::parse_json(line);
        if (!parsed) return std::unexpected(AsrError::bad_response(std::string(kHintNdjsonParse)));
        const nlohmann::json& value = *parsed;
        if (!value.is_object()) continue;
        auto results = value.find("result");
        if (results == value.end() || !results->is_array()) continue;
        for (const auto& result : *results) {
            if (!result.is_object()) continue;
            auto alts = result.find("alternative");
            if (alts == result.end() || !alts->is_array() || alts->empty()) continue;
            const auto& first = alts->front();
            if (!first.is_object()) continue;
            auto transcript = first.find("transcript");
            if (transcript == first.end() || !transcript->is_string()) continue;
            // This is a view into parsed, so it has to be copied into joined before the next line
            // is read.
            auto words = util::trim(transcript->get_ref<const std::string&>());
            if (words.empty()) continue;
            if (!joined.empty()) joined += ' ';
            joined += words;
        }
    }
    return joined;
}

}  // namespace asr

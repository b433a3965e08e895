/*
 * Checks the English, Russian and Chinese text catalogues both as JSON files in the source tree
 * and as the copies compiled into the program. The fixture loads the files once for the suite and
 * keeps each as a parsed tree and as a flat list of dotted keys, in file order. Its tests compare
 * the lists with one another position by position, then with what l10n returns. The current
 * language is shared by the whole process, so tests that switch it hold a guard that sets English
 * again.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "l10n.h"

namespace {

using nlohmann::ordered_json;

struct Text {
    std::string key;
    std::string text;
};

// Binary mode keeps the bytes as they are. A file that cannot be opened yields an empty string,
// which then fails the parse check in the fixture with the path in the message.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fails the test for anything other than groups and texts.
void flatten(const ordered_json& node, const std::string& prefix, std::vector<Text>& out) {
    for (const auto& [name, value] : node.items()) {
        // The key is the path of names joined by dots, such as "ui.section.connect"; the top level
        // has no prefix and so gets no leading dot.
        const std::string key = prefix.empty() ? name : prefix + "." + name;
        if (value.is_object()) {
            flatten(value, key, out);
        } else {
            // A failed ASSERT leaves only this level of the recursion; the level above goes on
            // with its next entry.
            ASSERT_TRUE(value.is_string()) << key;
            out.push_back({key, value.get<std::string>()});
        }
    }
}

// The catalogue file as written, in its own order.
class CatalogFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // This order fixes the positions that en(), ru() and zh() rely on: 0, 1 and 2.
        for (const char* code : {"en", "ru", "zh"}) {
            const std::string path = std::string(WENDRIX_SOURCE_DIR "/locales/") + code + ".json";
            // The last argument turns exceptions off, so malformed JSON comes back as a discarded
            // value that the next line can report.
            auto doc = ordered_json::parse(read_file(path), nullptr, false);
            ASSERT_FALSE(doc.is_discarded()) << path;
            ASSERT_TRUE(doc.is_object()) << path;
            docs().push_back(doc);
            std::vector<Text> texts;
            flatten(doc, "", texts);
            flat().push_back(std::move(texts));
        }
    }
    // Without the clearing, repeating the suite in one process would append three more catalogues
    // behind the old ones.
    static void TearDownTestSuite() {
        docs().clear();
        flat().clear();
    }
    static std::vector<ordered_json>& docs() {
        static std::vector<ordered_json> d;
        return d;
    }
    static std::vector<std::vector<Text>>& flat() {
        static std::vector<std::vector<Text>> f;
        return f;
    }
    static const std::vector<Text>& en() { return flat()[0]; }
    static const std::vector<Text>& ru() { return flat()[1]; }
    static const std::vector<Text>& zh() { return flat()[2]; }
};

// Restoring in the destructor also covers a test that returns early through an ASSERT. It sets
// English, not whatever language was active before.
class LanguageGuard {
public:
    ~LanguageGuard() { l10n::set_locale("en"); }
};

// Returns the distinct "{...}" parts, braces included: "total ≈ {time}" gives just "{time}". Being
// a set, it lets a translation reorder or repeat placeholders, but not drop or rename one.
std::set<std::string> placeholders(const std::string& text) {
    static const std::regex re(R"(\{[^{}]*\})");
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it) {
        found.insert(it->str());
    }
    return found;
}

TEST_F(CatalogFiles, GroupsAndCounts) {
    // The group counts add up to the 195 checked below (108 + 15 + 11 + 27 + 34), so a new text
    // changes its group's number and the total. Comparing vectors also fixes the order of the
    // groups.
    const std::vector<std::pair<std::string, std::size_t>> want = {
        {"ui", 108}, {"settings", 15}, {"tray", 11}, {"notify", 27}, {"err", 34}};
    for (std::size_t i = 0; i < docs().size(); ++i) {
        std::vector<std::pair<std::string, std::size_t>> got;
        for (const auto& [name, group] : docs()[i].items()) {
            std::vector<Text> texts;
            flatten(group, name, texts);
            got.emplace_back(name, texts.size());
        }
        EXPECT_EQ(got, want) << "catalogue " << i;
        EXPECT_EQ(flat()[i].size(), 195u) << "catalogue " << i;
    }
}

TEST_F(CatalogFiles, SameKeysInTheSameOrder) {
    // The sizes are asserted first because the loop uses English positions to index the other two
    // lists.
    ASSERT_EQ(en().size(), ru().size());
    ASSERT_EQ(en().size(), zh().size());
    for (std::size_t i = 0; i < en().size(); ++i) {
        EXPECT_EQ(ru()[i].key, en()[i].key) << "position " << i;
        EXPECT_EQ(zh()[i].key, en()[i].key) << "position " << i;
    }
    EXPECT_EQ(en().front().key, "ui.section.connect");
    EXPECT_EQ(en().back().key, "err.hint.model_missing");
}

// The Chinese file carries the keys with empty texts, and lookups in that language rely on this to
// fall back to English.
TEST_F(CatalogFiles, ChineseIsEmptyOthersAreNot) {
    for (std::size_t i = 0; i < en().size(); ++i) {
        EXPECT_FALSE(en()[i].text.empty()) << en()[i].key;
        EXPECT_FALSE(ru()[i].text.empty()) << ru()[i].key;
        EXPECT_EQ(zh()[i].text, "") << zh()[i].key;
    }
}

// Chinese is left out, as its empty texts have no placeholders to compare.
TEST_F(CatalogFiles, RussianHasTheEnglishPlaceholders) {
    for (std::size_t i = 0; i < en().size(); ++i) {
        EXPECT_EQ(placeholders(ru()[i].text), placeholders(en()[i].text)) << en()[i].key;
    }
}

TEST_F(CatalogFiles, CompiledInCataloguesMatchTheFiles) {
    const char* codes[] = {"en", "ru", "zh"};
    for (std::size_t i = 0; i < 3; ++i) {
        // Dumping and parsing again turns the ordered document into the plain JSON type, so key
        // order plays no part in this comparison.
        const auto file = nlohmann::json::parse(docs()[i].dump());
        EXPECT_EQ(l10n::catalog(codes[i]), file) << codes[i];
    }
    // Addresses are compared, not contents: an unknown or empty code must yield the English
    // catalogue object itself.
    EXPECT_EQ(&l10n::catalog("de"), &l10n::catalog("en"));
    EXPECT_EQ(&l10n::catalog(""), &l10n::catalog("en"));
}

TEST_F(CatalogFiles, EveryKeyLooksUpInEveryLanguage) {
    LanguageGuard guard;
    struct Case {
        const char* code;
        const std::vector<Text>& want;
    };
    // Chinese is expected to give the English texts, since a lookup that finds an empty text falls
    // back.
    const std::vector<Case> cases = {{"en", en()}, {"ru", ru()}, {"zh", en()}};
    for (const auto& c : cases) {
        l10n::set_locale(c.code);
        for (const auto& text : c.want) {
            EXPECT_EQ(l10n::t(text.key), text.text) << c.code << " " << text.key;
        }
    }
}

// The expected texts are written out here instead of read from the files, so rewording one of them
// means changing both places. They cover leading and trailing spaces, quotes, non-ASCII signs and
// a "{time}" that stays unfilled when no value is given.
TEST(CatalogTexts, SpacesAndSpecialCharactersSurvive) {
    LanguageGuard guard;
    struct Case {
        const char* code;
        const char* key;
        const char* want;
    };
    const std::vector<Case> cases = {
        {"en", "ui.mic.default_suffix", " (default)"},
        {"ru", "ui.mic.default_suffix", " (по умолчанию)"},
        {"en", "ui.google.hint",
         "Google: up to ~15 s per recording, no key; it may stop working at any time. "},
        {"ru", "ui.google.hint",
         "Google: до ~15 с за запись, без ключа; может перестать работать в любой момент. "},
        {"en", "ui.validation.endpoint_url",
         "Invalid URL — enter the full address, e.g. https://api.openai.com/v1"},
        {"ru", "ui.validation.endpoint_url",
         "Некорректный URL — укажите полный адрес, например https://api.openai.com/v1"},
        {"en", "ui.provider.google.desc", "Hidden Chrome API · no key · ≤15 s"},
        {"en", "ui.stats.saved_total", "total ≈ {time}"},
        {"en", "ui.mic.device_missing",
         "⚠ The selected device is not found right now — recording won't start until it returns "
         "or another device is chosen."},
        {"en", "notify.mic.device_gone",
         "Selected microphone \"{name}\" not found — choose another device in Wendrix settings"},
        {"ru", "notify.mic.device_gone",
         "Выбранный микрофон «{name}» не найден — выберите другое устройство в настройках Wendrix"},
        {"en", "notify.mic.no_device",
         "Microphone not found — make sure the input device is connected and enabled in the "
         "desktop's sound settings"},
        {"ru", "notify.typer.access_denied",
         "Нельзя вводить текст в другие приложения — Wendrix нужен сеанс X11 с расширением XTEST "
         "(сеансы Wayland не поддерживаются)"},
        {"en", "ui.autostart.hint", "Wendrix will be available via hotkey right after you log in."},
        {"en", "err.hint.json_text_field", "expected JSON with a \"text\" field"},
        {"ru", "err.hint.json_text_field", "ожидался JSON с полем \"text\""},
        {"ru", "ui.lang.zh", "中文"},
        {"en", "tray.menu.debug_clear", "Debug: clear indicator"},
    };
    for (const auto& c : cases) {
        // Set for each row because the table alternates between languages.
        l10n::set_locale(c.code);
        EXPECT_EQ(l10n::t(c.key), c.want) << c.code << " " << c.key;
    }
}

}  // namespace

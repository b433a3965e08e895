/*
 * Supplies fixed sample texts and the UTF-8 helpers that cut them to a wanted length. Lengths are
 * counted in code points, not bytes, because Cyrillic letters, signs and emoji take two to four
 * bytes each. The helpers tell where a character starts by its lead byte, so a cut never splits
 * one. The mixed text is built from the repeated Russian prose and the symbol text, both measured
 * with the same rule.
 */
#pragma once
// Texts as dictation gives them, for typing tests and benchmarks: Russian and English prose,
// and a text full of symbols and emoji that no keyboard has.
#include <cstddef>
#include <string>
#include <string_view>

namespace testing_support {

// Appends a code point as UTF-8.
inline void append_utf8(std::string& out, unsigned long cp) {
    // The size of the value picks the form: U+20AC (€) falls in the three-byte branch and becomes
    // E2 82 AC, U+1F600 in the last and becomes F0 9F 98 80. The value is not checked, so the
    // caller must pass a valid code point.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Ends with a space, so copies laid end to end do not join the last word to the first.
inline constexpr std::string_view kRussianProse =
    "Утром над рекой стоял густой туман, и лодки у причала казались серыми тенями. "
    "Старый рыбак Иван Петрович не спешил: он знал, что щука выйдет к камышам только после "
    "восхода. «Главное — терпение», — любил повторять он внукам, которые приезжали к нему "
    "каждое лето из Екатеринбурга. Мальчишки слушали вполуха, им хотелось поскорее забросить "
    "удочки, поймать огромного леща и сфотографировать его для друзей. Бабушка тем временем "
    "пекла пироги с капустой, черникой и яблоками; запах доносился до самого берега. "
    "Жизнь в деревне текла неторопливо, но в ней хватало своих забот: починить забор, "
    "накосить сена, съездить в райцентр за хлебом и подсолнечным маслом. Вечером вся семья "
    "собиралась за большим столом на веранде, пила чай из самовара и обсуждала новости. "
    "Эх, хорошо! Юля, младшая внучка, записывала в тетрадь всё, что ей рассказывали: "
    "названия трав, приметы погоды, старинные песни. Шёл уже десятый час, а спать никто не "
    "хотел. Ёжик, живший под крыльцом, шуршал листьями. Цыплята давно уснули, и только "
    "филин где-то в лесу ухал, будто отвечая на их разговоры. ";

inline constexpr std::string_view kEnglishProse =
    "The morning train was late again, so Margaret decided to walk to the office along the "
    "river. It was a quiet road, lined with old chestnut trees, and at this hour she met only "
    "a few joggers and a man walking two enormous dogs. She used the time to think about the "
    "quarterly report: the numbers looked fine, but the summary still read like a legal "
    "document. \"Keep it short,\" her manager had said, \"nobody reads past the first page.\" "
    "By the time she reached the bridge, she had rewritten the opening paragraph in her head "
    "three times. Coffee first, she thought, then the report, then the meeting at 10:30 with "
    "the design team (who would, as usual, want everything to be blue). ";

// Symbols and emoji, about sixty distinct, between words of a sentence.
inline constexpr std::string_view kSymbolText =
    "Итог: 5 € + 3 £ ≈ 8,7 $ (±2 %); температура −5 °C → +3 °C. ✓ готово, ✗ отменено. "
    "Формулы: a² + b² = c², √2 ≈ 1,414, π ≈ 3,1416, ∑ xᵢ ≠ ∞, x ≤ y ≥ z, ∂f/∂x, ∆t × ½ ÷ ¾. "
    "Стрелки ← ↑ → ↓ ↔ ⇒; знаки © ® ™ § ¶ † ‡ • … ‰ ′ ″ № ¥ ₽ ¢. "
    "Эмодзи: 😀 😂 🙂 😉 😍 🤔 👍 👎 👏 🙏 🎉 🔥 ✨ 🚀 🌍 🍕 ☕ 🎵 💡 📎 ✅ ❌ ❤ ⭐ 🐱 🐶. ";

inline std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    // Continuation bytes have the form 10xxxxxx and are skipped, so "5 €" is five bytes but counts
    // as 3.
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// A text of `chars` characters (code points) made by repeating `piece`.
inline std::string repeat_to(std::string_view piece, std::size_t chars) {
    std::string out;
    // `piece` must not be empty: it is indexed at once and the index wraps modulo its size.
    for (std::size_t i = 0, n = 0;; i = (i + 1) % piece.size()) {
        const bool starts_char = (static_cast<unsigned char>(piece[i]) & 0xC0) != 0x80;
        // The count is tested only at a lead byte, so the last wanted character keeps its
        // continuation bytes. With "é" and 2, four bytes are copied and the third lead byte ends
        // the loop; with 0 the first one does.
        if (starts_char && n++ == chars) break;
        out.push_back(piece[i]);
    }
    return out;
}

// `chars` characters of Russian prose with the symbol text after every 160 of them: more
// distinct characters than any keyboard lacks room for at once.
inline std::string prose_with_symbols(std::size_t chars) {
    const std::string prose = repeat_to(kRussianProse, chars);
    std::string out;
    std::size_t n = 0, from = 0;
    // Prose and symbols both count toward `chars`, and the symbol text is appended whole, so the
    // result ends after the first block that reaches `chars` or passes it. The prose cannot run
    // out before that, as it alone has `chars` characters.
    while (n < chars) {
        std::size_t to = from, k = 0;
        while (to < prose.size() && k < 160) {
            ++to;
            while (to < prose.size() && (static_cast<unsigned char>(prose[to]) & 0xC0) == 0x80) ++to;
            ++k;
        }
        out += prose.substr(from, to - from);
        out += kSymbolText;
        from = to;
        n += k + char_count(kSymbolText);
    }
    return out;
}

}  // namespace testing_support

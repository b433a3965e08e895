#pragma once
// Which recogniser a recording goes to.
#include <cstdint>
#include <string_view>

namespace asr {

class Provider {
public:
    enum Value : std::uint8_t { OpenAi = 0, Qwen = 1, Google = 2, Local = 3 };

    constexpr Provider(Value v = OpenAi) : v_(v) {}
    constexpr operator Value() const { return v_; }

    // Never fails: any text it does not know selects OpenAi.
    static Provider from_str(std::string_view text);

private:
    Value v_;
};

static_assert(sizeof(Provider) == 1);

}  // namespace asr

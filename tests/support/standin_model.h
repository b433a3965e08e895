#pragma once
// The stand-in offline model in tests (tools/make_standin_model.py): speech it recognises,
// copies of it, and its checking helper behind a script that counts the helper's runs.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "asr/local_asr.h"
#include "recorder/wav.h"
#include "support/files.h"

namespace testing_support {

// Noise for `loud` seconds, then silence for `quiet` seconds: the stand-in model hears
// "hello" in the noise and "world" in the silence after it.
inline std::vector<std::uint8_t> standin_speech(double loud, double quiet, std::uint32_t rate = 16000) {
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> noise(-16000, 16000);
    std::vector<std::int16_t> s(static_cast<std::size_t>((loud + quiet) * rate), 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(loud * rate); ++i) s[i] = static_cast<std::int16_t>(noise(gen));
    return recorder::encode_wav_i16(s, rate);
}

inline void copy_model(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to);
    for (const char* name : local_asr::kModelFiles) std::filesystem::copy_file(from / name, to / name);
}

// The helper behind a shell script that counts its runs and, when told, is killed by SIGKILL
// once instead of running (as the out-of-memory killer would).
class CountingProbe {
public:
    // `dir` holds the script and its notes; `real` is the helper it runs.
    CountingProbe(const std::filesystem::path& dir, const std::filesystem::path& real) : script_(dir / "probe.sh") {
        spit(script_, "#!/bin/sh\n"
                      "echo run >> \"$0.runs\"\n"
                      "if [ -e \"$0.kill\" ]; then rm -f \"$0.kill\"; kill -KILL $$; fi\n"
                      "exec '" + real.string() + "' \"$@\"\n");
        ::chmod(script_.c_str(), 0755);
    }
    const std::filesystem::path& path() const { return script_; }
    int runs() const {
        const std::string text = slurp(script_.string() + ".runs");
        int n = 0;
        for (char c : text) n += c == '\n';
        return n;
    }
    void kill_next_run() const { spit(script_.string() + ".kill", ""); }

private:
    std::filesystem::path script_;
};

}  // namespace testing_support

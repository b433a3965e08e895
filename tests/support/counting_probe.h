#pragma once
// The model-checking helper behind a shell script that counts its runs and, when told, is
// killed by SIGKILL once instead of running (as the out-of-memory killer would).
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/files.h"

namespace testing_support {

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

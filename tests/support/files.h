#pragma once
// Files for tests: a private temporary directory, whole-file reads and writes, and the log
// facility pointed at a file of the test's own.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log.h"

namespace testing_support {

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void spit(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh directory named after the running test (so parallel runs never share one),
// removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "wendrix-" + std::to_string(::getpid());
        if (info) name += std::string("-") + info->test_suite_name() + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rest) const { return path_ / rest; }

private:
    std::filesystem::path path_;
};

// Sends the log facility to a file of its own until destroyed.
class LogCapture {
public:
    LogCapture() {
        logging::Config config;
        config.to_stdout = false;
        config.file = dir_ / "wendrix.log";
        logging::configure(config);
    }
    ~LogCapture() { logging::reset(); }

    std::string text() const { return slurp(dir_ / "wendrix.log"); }
    // Each line without its date and time: "[target][LEVEL] message".
    std::vector<std::string> lines() const {
        std::istringstream in(text());
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            const auto cut = line.find("][", line.find("][") + 2);
            out.push_back(cut == std::string::npos ? line : line.substr(cut + 1));
        }
        return out;
    }

private:
    TempDir dir_;
};

}  // namespace testing_support

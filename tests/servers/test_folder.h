// A folder of its own for each download test (and, through
// generated_bytes.h, the contents they serve).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "generated_bytes.h"

namespace tavrin_test {

// An empty folder under `root` (a test program's work folder) for the test
// running, named after it (or `name`) and the process; removed when it goes,
// unless the test failed, so that what it left can be looked at.
class TestFolder {
public:
    explicit TestFolder(const std::string& root, std::string name = {}) {
        if (name.empty()) {
            name = RunningTest();
        }
        for (auto& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' ? c : '_';
        }
        dir_ = root + "/" + name + "." + std::to_string(::getpid());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~TestFolder() {
        if (!::testing::Test::HasFailure()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::string& dir() const { return dir_; }
    // SUITE.NAME of the test running.
    static std::string RunningTest() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::string(info->test_suite_name()) + "." + info->name();
    }
    std::string operator/(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

}  // namespace tavrin_test

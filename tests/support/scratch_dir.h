// A folder of this test process's own for the files a test writes. ctest runs
// tests side by side, and more than one checkout may run its suite on the same
// machine: a fixed name under the shared temporary folder would let one test
// read or delete another's file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace test_support {

class ScratchFolder {
  public:
    ScratchFolder()
        : path_(std::filesystem::path(::testing::TempDir()) /
                ("dmbt-test-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string path() const { return path_.string() + "/"; }

  private:
    std::filesystem::path path_;
};

// The folder, ending in '/', made at first use and removed when the process ends.
inline std::string ScratchDir() {
    static ScratchFolder folder;
    return folder.path();
}

}  // namespace test_support

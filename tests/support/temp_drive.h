// A scratch host folder that stands for the simulated machine's drive: tests
// write the files the driver will read, hand root() to the host's file
// system, and the folder is gone when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/scratch_dir.h"

class TempDrive {
  public:
    TempDrive() {
        static int counter = 0;
        root_ = std::filesystem::path(test_support::ScratchDir()) /
                ("drive-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~TempDrive() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempDrive(const TempDrive&) = delete;
    TempDrive& operator=(const TempDrive&) = delete;

    std::string root() const { return root_.string(); }

    // `relative` uses '/' between folders, which are created as needed.
    void Write(const std::string& relative, const std::string& bytes) const {
        std::filesystem::path path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // UTF-16LE, as the page files are stored.
    void WriteUtf16(const std::string& relative, const std::u16string& text) const {
        Write(relative, Utf16Bytes(text));
    }
    void MakeFolder(const std::string& relative) const {
        std::filesystem::create_directories(root_ / relative);
    }
    void Remove(const std::string& relative) const { std::filesystem::remove(root_ / relative); }

    static std::string Utf16Bytes(const std::u16string& text) {
        std::string bytes;
        for (char16_t c : text) {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
        return bytes;
    }

  private:
    std::filesystem::path root_;
};

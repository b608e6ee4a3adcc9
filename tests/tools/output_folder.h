// A folder of a test's own for the files a run writes, so that what it leaves
// behind (a draft, a file it should not have made) shows in its listing.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace dmbt_test {

// Made afresh below the scratch folder; ends in '/'.
inline std::string EmptyFolder(const std::string& name) {
    const std::string folder = test_support::ScratchDir() + name + "/";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// The names in `folder`, hidden ones too, in order.
inline std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace dmbt_test

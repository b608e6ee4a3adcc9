#include "tools/dmbt/report/output_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/dmbt/report/exit_status.h"

namespace dmbt {

OutputFile::OutputFile(const std::string& option, const std::string& path) : path_(path) {
    if (path.empty()) throw UsageError(option + ": no file name given");
    struct stat info {};
    const bool existed = stat(path.c_str(), &info) == 0;
    if (existed && S_ISDIR(info.st_mode)) throw UsageError(option + ": " + path + ": a folder");
    // Appending opens it for writing without harming what it holds.
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) throw UsageError(option + ": " + path + ": " + std::strerror(errno));
    std::fclose(file);
    created_ = !existed;
}

OutputFile::~OutputFile() {
    if (created_ && !keep_) std::remove(path_.c_str());
}

}  // namespace dmbt

#include "tools/dmbt/report/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/dmbt/report/exit_status.h"

namespace dmbt {

namespace {

// A name no other draft takes: several runs may write beside one another.
std::string DraftName(const std::string& target) {
    static std::atomic<unsigned> drafts{0};
    const std::filesystem::path path(target);
    return (path.parent_path() / ("." + path.filename().string() + ".dmbt-" +
                                  std::to_string(::getpid()) + "-" + std::to_string(drafts++)))
        .string();
}

std::string Folder(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

}  // namespace

OutputFile::OutputFile(const std::string& option, const std::string& path)
    : option_(option), path_(path), target_(path) {
    auto refuse = [&](const std::string& why) {
        throw UsageError(option + ": " + path + ": " + why);
    };
    if (path.empty()) throw UsageError(option + ": no file name given");
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) refuse(std::strerror(errno));
    } else if (S_ISDIR(info.st_mode)) {
        refuse("a folder");
    } else if (S_ISREG(info.st_mode)) {
        // Opening it as today's writers would, without harming what it
        // holds, proves it is ours to replace.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) refuse(std::strerror(errno));
        ::close(fd);
        replaces_ = true;
        mode_ = info.st_mode & 07777;
        // The draft goes beside the file a link names, so that the link stays.
        std::error_code ignored;
        const std::filesystem::path real = std::filesystem::canonical(path, ignored);
        if (!real.empty()) target_ = real.string();
    } else {
        // Without O_NONBLOCK a FIFO's open waits for a reader, for ever if
        // none comes; with it, a FIFO without one fails at once.
        direct_ = true;
        fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            refuse(errno == ENXIO && S_ISFIFO(info.st_mode) ? "no reader on the pipe"
                                                            : std::strerror(errno));
        }
        // Writes wait for the reader as it takes the stream, as a pipe's should.
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        // A reader that goes away is a failed write to say, not a signal to die of.
        if (S_ISFIFO(info.st_mode)) std::signal(SIGPIPE, SIG_IGN);
        return;
    }
    // The draft is made in the file's folder: without leave to write there,
    // not even a file that is writable itself can be replaced whole.
    const std::string folder = Folder(target_);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        refuse(errno == ENOENT || errno == ENOTDIR
                   ? std::strerror(errno)
                   : "cannot write in its folder " + folder + ": " + std::strerror(errno));
    }
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!draft_.empty()) ::unlink(draft_.c_str());
}

bool OutputFile::OpenDraft() {
    for (int attempt = 0;; ++attempt) {
        const std::string draft = DraftName(target_);
        // 0666 less the umask: the mode a new file gets from any writer.
        fd_ = ::open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            draft_ = draft;
            break;
        }
        if (errno != EEXIST || attempt == 100) {
            Fail(errno);
            return false;
        }
    }
    // A file replaced keeps its permissions.
    if (replaces_ && ::fchmod(fd_, mode_) != 0) {
        Fail(errno);
        return false;
    }
    return true;
}

void OutputFile::Fail(int error) {
    if (!error_.empty()) return;
    error_ = error == EPIPE ? "the reader closed the pipe" : std::strerror(error);
}

bool OutputFile::Write(const void* data, size_t length) {
    if (!error_.empty() || closed_) return false;
    if (fd_ < 0 && !OpenDraft()) return false;
    const char* at = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t wrote = ::write(fd_, at, length);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            Fail(errno);
            return false;
        }
        at += wrote;
        length -= static_cast<size_t>(wrote);
    }
    return true;
}

bool OutputFile::Close() {
    closed_ = true;
    if (fd_ < 0) return error_.empty();
    // What was there is lost at the rename: its replacement is on the disk first.
    if (replaces_ && error_.empty() && ::fsync(fd_) != 0) Fail(errno);
    if (::close(fd_) != 0) Fail(errno);
    fd_ = -1;
    return error_.empty();
}

bool OutputFile::Commit() {
    if (committed_ || !error_.empty()) return error_.empty();
    if (!direct_ && draft_.empty() && !OpenDraft()) return false;
    if (!Close()) return false;
    if (direct_) {
        committed_ = true;
        return true;
    }
    if (::rename(draft_.c_str(), target_.c_str()) != 0) {
        Fail(errno);
        return false;
    }
    draft_.clear();
    committed_ = true;
    return true;
}

std::string OutputFile::Save(const std::string& bytes) {
    if (Write(bytes.data(), bytes.size())) Commit();
    return Failure();
}

std::string OutputFile::Failure() const {
    return error_.empty() ? "" : "writing " + path_ + ": " + error_;
}

namespace {

// Where a file that does not exist yet would be: its folders' links followed.
std::filesystem::path Place(const std::string& path) {
    std::error_code error;
    std::filesystem::path place = std::filesystem::weakly_canonical(path, error);
    return error ? std::filesystem::path(path).lexically_normal() : place;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    const bool a_exists = ::stat(a.c_str(), &first) == 0;
    const bool b_exists = ::stat(b.c_str(), &second) == 0;
    if (a_exists || b_exists) {
        return a_exists && b_exists && first.st_dev == second.st_dev &&
               first.st_ino == second.st_ino;
    }
    return Place(a) == Place(b);
}

}  // namespace

void RefuseOneFileTwice(const std::vector<NamedFile>& files) {
    auto named = [](const NamedFile& file) { return !file.path.empty() && file.path != "-"; };
    for (size_t i = 0; i < files.size(); ++i) {
        for (size_t j = i + 1; j < files.size(); ++j) {
            if (named(files[i]) && named(files[j]) && SameFile(files[i].path, files[j].path)) {
                throw UsageError(files[i].option + " and " + files[j].option +
                                 " name the same file: " + files[j].path);
            }
        }
    }
}

}  // namespace dmbt

// A file a run writes, checked before the machine starts: a name that cannot
// be written is a bad argument, found at once rather than after a tune.
//
// A regular file (or a new one) is written as a draft beside it, a hidden
// name in the same folder, and Commit renames the draft into place. Until
// then what was there stays as it was: a run that fails, or is cut short
// before it has anything whole to put there, loses nothing and leaves
// nothing behind. A pipe or a device has no place beside it and nothing to
// keep, so it is written directly. A pipe is opened without waiting for its
// reader: a pipe nobody reads is a bad argument, not a run that never starts.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace dmbt {

class OutputFile {
  public:
    // Throws UsageError naming the option and the file when it cannot be
    // written ("--output: out/x.ts: No such file or directory", "--output:
    // fifo.ts: no reader on the pipe").
    OutputFile(const std::string& option, const std::string& path);
    // Removes the draft unless it was committed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& option() const { return option_; }
    const std::string& path() const { return path_; }
    // A pipe or a device: what was written is gone, committed or not.
    bool direct() const { return direct_; }

    // Appends every byte or fails: false, with error(), for this and every
    // later write.
    bool Write(const void* data, size_t length);
    // The writing is over: closed, every error seen. False with error().
    bool Close();
    // Closes, and puts the draft in place of the file. A run that wrote
    // nothing commits an empty file. False with error().
    bool Commit();
    // The whole file at once, committed: "" or Failure().
    std::string Save(const std::string& bytes);

    // Why writing failed ("No space left on device"); "" while it has not.
    const std::string& error() const { return error_; }
    // "writing out.ts: No space left on device"; "" while writing has not failed.
    std::string Failure() const;

  private:
    bool OpenDraft();
    void Fail(int error);

    std::string option_;
    std::string path_;
    std::string target_;  // where the draft goes: the file a symbolic link names
    std::string draft_;   // "" until the first write, and again once committed
    int fd_ = -1;
    bool direct_ = false;    // a pipe or a device
    bool replaces_ = false;  // a file was there
    mode_t mode_ = 0;        // the permissions of the file it replaces
    bool closed_ = false;
    bool committed_ = false;
    std::string error_;
};

// An option and the file it names, for RefuseOneFileTwice.
struct NamedFile {
    std::string option;
    std::string path;
};

// Throws UsageError ("--output and --plot name the same file: x.svg") when
// two of `files` are one file, whether by the same name, another path to it or
// a link; files not named ("") and standard output ("-") are left out.
void RefuseOneFileTwice(const std::vector<NamedFile>& files);

}  // namespace dmbt

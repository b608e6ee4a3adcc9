// A file a run is to write, checked before the machine starts: a path that
// cannot be written is a bad argument, found at once rather than after a
// tune. Nothing is truncated until the run writes, and a file the run created
// but never wrote to goes again.
#pragma once

#include <string>

namespace dmbt {

class OutputFile {
  public:
    // Throws UsageError ("--output: out/x.ts: No such file or directory") when the
    // file cannot be opened for writing.
    OutputFile(const std::string& option, const std::string& path);
    // Removes the file if this run created it, unless it was kept.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return path_; }
    // The run wrote it: it stays.
    void Keep() { keep_ = true; }

  private:
    std::string path_;
    bool created_ = false;
    bool keep_ = false;
};

}  // namespace dmbt

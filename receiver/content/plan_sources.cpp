/*
 * Builds a SourceMaker that gives each multiplex either a looping file source for the path in its
 * `source` or the built-in generated stream. One OpenSources object, shared by every copy of the
 * returned function, remembers each path's outcome under a mutex, so a path is opened at most once
 * per maker and its failure is reported once.
 */
#include "receiver/content/plan_sources.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "receiver/content/file_source.h"
#include "receiver/content/generated_source.h"

namespace receiver {

namespace {

class OpenSources {
  public:
    std::shared_ptr<const TransportSource> For(const Multiplex& mux) {
        if (mux.source.empty()) return MakeGeneratedSource(mux);
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = files_.find(mux.source);
        // A remembered null means this path failed before, so the built-in stream is made afresh;
        // generated sources are never cached.
        if (it != files_.end()) return it->second ? it->second : MakeGeneratedSource(mux);
        std::shared_ptr<const TransportSource> source;
        try {
            // Only std::runtime_error is caught; any other exception leaves the path unrecorded
            // and reaches the caller.
            source = std::make_shared<FileSource>(TransportFile::Open(mux.source));
        } catch (const std::runtime_error& error) {
            std::fprintf(stderr, "receiver: %s; playing the built-in stream instead\n",
                         error.what());
        }
        // The null is stored as well, so a failed path is not retried.
        files_[mux.source] = source;
        return source ? source : MakeGeneratedSource(mux);
    }

  private:
    std::mutex mutex_;
    // Null: the file failed, and said so.
    std::map<std::string, std::shared_ptr<const TransportSource>> files_;
};

}  // namespace

SourceMaker PlanSources() {
    // Held by shared_ptr so that copies of the std::function share one cache.
    auto open = std::make_shared<OpenSources>();
    return [open](const Multiplex& mux) { return open->For(mux); };
}

}  // namespace receiver

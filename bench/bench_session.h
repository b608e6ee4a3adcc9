// A whole simulated machine for the benchmarks, brought up as dmbt does: the
// driver loaded, a receiver plugged and warm, the tuner filter's graph built.
#pragma once

#include <sstream>
#include <string>

#include "tools/dmbt/graph/tuner_graph.h"
#include "tools/dmbt/report/output.h"
#include "tools/dmbt/session/bring_up.h"
#include "tools/dmbt/session/session.h"

namespace bench {

class BenchSession {
  public:
    explicit BenchSession(const dmbt::SessionOptions& options)
        : session_(options), output_(sink_, sink_, false) {
        dmbt::BringUp(session_, output_);
        graph_ = std::make_unique<dmbt::TunerGraph>(session_.device());
    }
    ~BenchSession() {
        graph_->Close();
        graph_.reset();
        session_.Shutdown();
    }

    dmbt::Session& session() { return session_; }
    dmbt::TunerGraph& graph() { return *graph_; }

  private:
    std::ostringstream sink_;
    dmbt::Session session_;
    dmbt::Output output_;
    std::unique_ptr<dmbt::TunerGraph> graph_;
};

}  // namespace bench

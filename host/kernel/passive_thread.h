// A passive-level thread of the host's concurrent mode: a client's thread
// calling into the machine (opening a filter, tuning) while the main thread
// and the dispatch lane go on. It counts as one of the scheduler's passive
// threads from before it starts until its body returns, so virtual time moves
// only while it waits; Join waits for it without holding time back.
#pragma once

#include <functional>
#include <thread>

namespace host {

class PassiveThread {
  public:
    // Starts `body` on a new thread of the current host, which must be in
    // concurrent mode.
    explicit PassiveThread(std::function<void()> body);
    // Joins, if Join was not called.
    ~PassiveThread();
    PassiveThread(const PassiveThread&) = delete;
    PassiveThread& operator=(const PassiveThread&) = delete;

    void Join();

  private:
    std::thread thread_;
};

}  // namespace host

// The unit's plumbing: calls that must wait until its lock is released, and
// its own timers on the port's clock.
#include "receiver/unit/receiver.h"

namespace receiver {

// Takes the queued actions out under the lock and runs them only after releasing it, so port calls
// such as Complete, Schedule and CancelScheduled never run with mutex_ held. The clear after the
// move leaves deferred_ empty for anything an action queues when it re-enters the unit; that waits
// for the next RunDeferred.
void Receiver::RunDeferred(Lock& lock) {
    std::vector<std::function<void()>> actions = std::move(deferred_);
    deferred_.clear();
    lock.unlock();
    for (auto& action : actions) action();
}

// Each reading with a port is kept in last_now_, so timing still has the last known time once the
// port is gone.
uint64_t Receiver::Now() {
    if (port_ != nullptr) last_now_ = port_->NowNs();
    return last_now_;
}

// The port is captured now, so a later detach does not change where the result goes. Holding the
// result through a shared_ptr keeps the lambda copyable, as std::function needs, whatever the
// result holds.
void Receiver::Complete(uint64_t transfer_id, host::usb::TransferResult result) {
    host::usb::DevicePort* port = port_;
    if (port == nullptr) return;
    auto shared = std::make_shared<host::usb::TransferResult>(std::move(result));
    deferred_.push_back([port, transfer_id, shared] { port->Complete(transfer_id, *shared); });
}

void Receiver::Deliver(InEndpoint::Delivery delivery) {
    host::usb::TransferResult result;
    result.in_data = std::move(delivery.data);
    Complete(delivery.transfer_id, std::move(result));
}

void Receiver::CancelTimers() {
    Disarm(&Receiver::boot_timer_);
    Disarm(&Receiver::report_timer_);
    Disarm(&Receiver::stream_timer_);
}

// Each arming bumps the token, and the scheduled callback carries it, so an expiry from an older
// arming is ignored. The port call itself is deferred, so the port's event id only arrives later
// through TimerScheduled. The weak_ptr makes callbacks for a destroyed unit do nothing.
void Receiver::Arm(TimerSlot slot, uint64_t delay_ns, Expiry expire, const char* what) {
    Disarm(slot);
    host::usb::DevicePort* port = port_;
    if (port == nullptr) return;
    UnitTimer& timer = this->*slot;
    timer.armed = true;
    const uint64_t token = ++timer.token;
    std::weak_ptr<Receiver> weak = weak_from_this();
    std::string name = what;
    deferred_.push_back([weak, port, slot, token, delay_ns, expire, name] {
        const uint64_t event = port->Schedule(
            delay_ns,
            [weak, slot, token, expire] {
                if (auto unit = weak.lock()) unit->TimerExpired(slot, token, expire);
            },
            name);
        if (auto unit = weak.lock()) unit->TimerScheduled(slot, token, event, port);
    });
}

// Bumping the token voids any pending callback. An event of 0 means the port has not yet returned
// its id; TimerScheduled then cancels the event when it arrives.
void Receiver::Disarm(TimerSlot slot) {
    UnitTimer& timer = this->*slot;
    if (!timer.armed) return;
    timer.armed = false;
    ++timer.token;
    host::usb::DevicePort* port = port_;
    const uint64_t event = timer.event;
    timer.event = 0;
    if (port != nullptr && event != 0) {
        deferred_.push_back([port, event] { port->CancelScheduled(event); });
    }
}

// Keeps the port's id only if the same arming still stands. Otherwise it cancels the event after
// unlocking, because the port is never called under the lock.
void Receiver::TimerScheduled(TimerSlot slot, uint64_t token, uint64_t event,
                              host::usb::DevicePort* port) {
    Lock lock(mutex_);
    UnitTimer& timer = this->*slot;
    if (timer.armed && timer.token == token) {
        timer.event = event;
        return;
    }
    // Disarmed on another thread before the port gave its id.
    lock.unlock();
    port->CancelScheduled(event);
}

// armed is cleared before the expiry handler runs, so a handler like ServeStatus sees the timer as
// free and may arm it again. Its queued port calls run after the unlock.
void Receiver::TimerExpired(TimerSlot slot, uint64_t token, Expiry expire) {
    Lock lock(mutex_);
    UnitTimer& timer = this->*slot;
    if (!timer.armed || timer.token != token) return;
    timer.armed = false;
    timer.event = 0;
    (this->*expire)();
    RunDeferred(lock);
}

}  // namespace receiver

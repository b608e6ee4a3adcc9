// The broadcast plan a receiver gets when nobody gives it one.
#pragma once

#include <memory>

#include "receiver/broadcast_plan.h"

namespace receiver {

std::shared_ptr<const BroadcastPlan> DefaultBroadcastPlan();

}  // namespace receiver

// The broadcast plan a receiver gets when nobody gives it one.
#pragma once

#include <memory>

#include "receiver/air/broadcast_plan.h"
#include "receiver/content/channel_streams.h"

namespace receiver {

// The built-in plan, each multiplex with the file of its channel where the
// build made one (channel_streams.h), else its built-in stream.
std::shared_ptr<const BroadcastPlan> DefaultBroadcastPlan();
// Without making the built-in plan (and saying what it lacks) when nobody did.
bool IsDefaultBroadcastPlan(const BroadcastPlan* plan);
// Which channels found their files.
const ChannelStreams& DefaultPlanChannelStreams();
// The built-in plan as it is without any file: what the files are made from.
BroadcastPlan SyntheticBroadcastPlan();

}  // namespace receiver

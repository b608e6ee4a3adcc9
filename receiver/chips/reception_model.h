// How well the front end receives a multiplex: whether it hears it at all, and
// how many of the packets it decodes are in error.
//
// Level. The receiver's sensitivity is kSensitivityDbm at the demodulator's
// input, after the tuner's capture-range loss: below it the demodulator never
// sees the signal (no signal detect), at or above it the receiver adds no
// errors of its own. The receiver's own noise is folded into this one figure.
//
// Carrier to noise. Each multiplex arrives with the carrier-to-noise ratio
// of its plan (`cnr_db`): noise picked up on the way, which the tuner's
// attenuation lowers together with the carrier, so the offset does not move
// it. The decoder's packet error rate falls a decade every kCnrDbPerDecade from
// one packet in ten at kCnrOneInTenDb (the most a receiver should accept), is
// 1 below and vanishes on a clean channel:
//   PER(cnr) = min(1, 0.1 x 10^-((cnr - kCnrOneInTenDb) / kCnrDbPerDecade))
// so 8 dB loses every packet, 12 dB one in a hundred, 20 dB one in a million.
//
// The plan's `error_rate` is a separate cause (a faulty link upstream, say):
// the two are independent, so a packet comes through clean only when both
// spare it, and the rate counted is
//   1 - (1 - error_rate) x (1 - PER(cnr))
// With the default carrier to noise it is `error_rate` itself.
#pragma once

#include "receiver/air/broadcast_plan.h"

namespace receiver {

constexpr double kSensitivityDbm = -95.0;
constexpr double kCnrOneInTenDb = 10.0;
constexpr double kCnrDbPerDecade = 2.0;

bool AboveSensitivity(double input_level_dbm);
// The share of packets a carrier-to-noise ratio alone puts in error.
double CnrPacketErrorRate(double cnr_db);
// The share of the multiplex's decoded packets in error, all causes together.
double PacketErrorRate(const Multiplex& mux);

}  // namespace receiver

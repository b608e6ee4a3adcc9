/*
 * Turns a multiplex's level, carrier to noise and upstream error rate into reception figures,
 * treating the two error causes as independent.
 */
#include "receiver/chips/reception_model.h"

#include <algorithm>
#include <cmath>

namespace receiver {

namespace {
constexpr double kOneInTen = 0.1;
}  // namespace

bool AboveSensitivity(double input_level_dbm) {
    return input_level_dbm >= kSensitivityDbm;
}

double CnrPacketErrorRate(double cnr_db) {
    // At 8 dB decades is -1, giving exactly 1; any lower ratio would exceed 1 without the min.
    const double decades = (cnr_db - kCnrOneInTenDb) / kCnrDbPerDecade;
    return std::min(1.0, kOneInTen * std::pow(10.0, -decades));
}

double PacketErrorRate(const Multiplex& mux) {
    return 1.0 - (1.0 - mux.error_rate) * (1.0 - CnrPacketErrorRate(mux.cnr_db));
}

}  // namespace receiver

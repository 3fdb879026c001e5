// Frame pacing on the host clock for the headless sources: frame n is due
// n / fps seconds after the source opened.
#pragma once
#include <cstdint>

#include "host/clock.h"

class CamPace {
public:
    CamPace(uint32_t num, uint32_t den) : num_(num ? num : 30), den_(den ? den : 1), start_(host_clock_ms()) {}
    // The number of the newest frame due now.
    uint64_t due() const
    {
        const int32_t ms = host_ms_diff(host_clock_ms(), start_);
        return ms <= 0 ? 0 : static_cast<uint64_t>(ms) * num_ / (uint64_t{den_} * 1000);
    }
    // True once per new frame number; n receives it.
    bool take(uint64_t* n)
    {
        const uint64_t d = due();
        if (started_ && d == last_) return false;
        started_ = true;
        last_ = d;
        *n = d;
        return true;
    }

private:
    uint32_t num_, den_;
    uint32_t start_;
    uint64_t last_ = 0;
    bool started_ = false;
};

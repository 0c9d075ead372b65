// Checks that a planned fault makes a simulated call fail exactly once, with the planned code as the last
// error, and that the call works again afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/sim/faults.hpp"
#include "platform/sim/last_error.hpp"

namespace norv::test {

struct FaultCase {
    sim::Call call;
    std::function<bool()> succeeds;  // makes the call; true when it worked
};

inline void expect_each_fails_once(sim::Faults& faults, std::vector<FaultCase> const& cases,
                                   std::uint32_t code) {
    for (FaultCase const& c : cases) {
        SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(c.call));
        faults.fail(c.call, code, 1);
        sim::set_last_error(0);
        EXPECT_FALSE(c.succeeds());
        EXPECT_EQ(sim::last_error(), code);
        EXPECT_TRUE(c.succeeds());
    }
}

}  // namespace norv::test

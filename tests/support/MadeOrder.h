// Tests set a tool order's instruction as its makers do: one edit of a copy,
// handed to QLNOrder::setInstruction, which refuses once the bet has a bet id
// or a report (the test then fails: it wrote a bet the exchange owns).
#pragma once

#include <gtest/gtest.h>

#include "trading/tools/QLNOrder.h"

namespace made_order {

template <typename Edit>
void edit(QLNOrder& order, Edit change) {
    BetfairOrder made = *order.betfairOrder();
    change(made);
    EXPECT_TRUE(order.setInstruction(made)) << "the order has a bet id or a report already";
}

}  // namespace made_order

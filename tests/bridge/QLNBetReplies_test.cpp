// The bets whose reply waits, settled as the program quits: each by what is
// known of it, a new bet refused meanwhile, and a reply whose ticket has gone
// left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/QLNBetReplies.h"

using client::QLNBetReplies;

namespace {

// A bet's answers and the reasons its take-back was asked with.
struct Bet {
    std::vector<std::string> answers;
    std::vector<std::string> asked;
};

QLNBetReplies::Ticket add(Bet& bet, bool startedByAWorker) {
    return QLNBetReplies::instance().Add([&bet](const std::string& reply) { bet.answers.push_back(reply); },
                                         [&bet, startedByAWorker](const std::string& why) {
                                             bet.asked.push_back(why);
                                             return !startedByAWorker;
                                         });
}

}  // namespace

TEST(QLNBetReplies, QuitAnswersEachWaitingBetByWhatIsKnownOfIt) {
    QLNBetReplies& replies = QLNBetReplies::instance();
    replies.Open();
    Bet waitingForAWorker, sent, settled, dropped;
    const QLNBetReplies::Ticket first = add(waitingForAWorker, false);
    const QLNBetReplies::Ticket second = add(sent, true);
    const QLNBetReplies::Ticket third = add(settled, true);
    add(dropped, false);  // its ticket goes at once: its second's task was dropped unrun
    replies.Settle(third, "sent", "not sent");
    EXPECT_FALSE(replies.Quitting());

    replies.Quit();
    EXPECT_TRUE(replies.Quitting()) << "a new bet is refused";
    ASSERT_EQ(waitingForAWorker.answers.size(), 1u);
    EXPECT_NE(waitingForAWorker.answers[0].find("\"respCode\": -1001"), std::string::npos);
    EXPECT_NE(waitingForAWorker.answers[0].find("nothing was sent"), std::string::npos);
    EXPECT_NE(waitingForAWorker.asked.at(0).find("shutting down"), std::string::npos);
    ASSERT_EQ(sent.answers.size(), 1u);
    EXPECT_NE(sent.answers[0].find("\"respCode\": 0"), std::string::npos);
    EXPECT_NE(sent.answers[0].find("its outcome is not known"), std::string::npos);
    EXPECT_EQ(settled.answers, std::vector<std::string>{"sent"}) << "settled once, before the quit";
    EXPECT_TRUE(dropped.answers.empty());
    EXPECT_TRUE(dropped.asked.empty());

    // Their seconds' tasks run late: nothing more is said.
    replies.Settle(first, "sent", "not sent");
    replies.Settle(second, "sent", "not sent");
    EXPECT_EQ(waitingForAWorker.answers.size(), 1u);
    EXPECT_EQ(sent.answers.size(), 1u);
    replies.Open();
    EXPECT_FALSE(replies.Quitting()) << "a new run takes bets";
}

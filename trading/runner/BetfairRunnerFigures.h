// Small value records of a runner's position arithmetic: one hedge proposal
// shown to the pages, and another runner's matched figures that every runner of
// a market keeps for the market-wide figures. Plain values; their holder (the
// runner, under its runnerLock) guards them.
#pragma once

#include <string>

// One proposed hedge.
struct HedgeProposal {
    double hedgeAmount = 0;  // the proposed stake
    double hedgePrice = 0;   // last traded price, or the last level a walk used
    std::string hedgeSide;   // "lay" or "back"; empty until first set
    double hedgeIfWins = 0;  // profit if the runner wins after the hedge
};

// Another runner's matched figures (a sign table as the runner's own).
struct BetfairRunnerBackLay {
    std::string selectionId;
    double backs = 0;   // matched back stake
    double lays = 0;    // matched lay stake
    double ifWin = 0;   // its own profit if it wins
    double ifLose = 0;  // its own profit if it loses
};

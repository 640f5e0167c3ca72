// What a call sent again and again says: each try only what its key's last
// try (ended within the quiet gap) did not say.
#include "trading/ledger/RetryEntries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The entries of one try of `key` from `startMs` to `endMs` that are said.
std::vector<std::string> said(RetryEntries& entries, const std::string& key, int64_t startMs, int64_t endMs,
                              const std::vector<std::string>& written) {
    RetryEntries::Try attempt(entries, key, startMs);
    std::vector<std::string> out;
    for (const std::string& entry : written)
        if (attempt.fresh(entry)) out.push_back(entry);
    attempt.end(endMs);
    return out;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(RetryEntries, ATrySaysOnlyWhatItsLastTryDidNotAndAStaleKeySaysAll) {
    RetryEntries entries;
    struct Try {
        const char* what;
        const char* key;
        int64_t startMs, endMs;
        Lines written, said;
    } tries[] = {
        {"the first try", "1.5", 0, 100, {"asked", "refused A"}, {"asked", "refused A"}},
        {"the same answer", "1.5", 1100, 1200, {"asked", "refused A"}, {}},
        {"another market's first try", "1.6", 1150, 1250, {"asked", "refused A"}, {"asked", "refused A"}},
        {"another answer", "1.5", 2200, 2300, {"asked", "refused B"}, {"refused B"}},
        {"the first answer back", "1.5", 3300, 3400, {"asked", "refused A"}, {"refused A"}},
        {"nothing said", "1.5", 4400, 4500, {}, {}},
        {"after a try that said nothing", "1.5", 5500, 5600, {"asked", "refused A"}, {"asked", "refused A"}},
        {"within the quiet gap of its last", "1.5", 5600 + RetryEntries::kQuietGapMs, 11000, {"asked"}, {}},
        {"past the quiet gap of its last", "1.5", 11001 + RetryEntries::kQuietGapMs, 17000, {"asked"}, {"asked"}},
    };
    for (const Try& t : tries)
        EXPECT_EQ(said(entries, t.key, t.startMs, t.endMs, t.written), t.said) << t.what;

    // Forgotten past the gap: its next try says everything again.
    entries.forgetStale(17000 + RetryEntries::kQuietGapMs);
    EXPECT_EQ(said(entries, "1.5", 17000 + RetryEntries::kQuietGapMs, 23000, {"asked"}), Lines{});
    entries.forgetStale(23001 + RetryEntries::kQuietGapMs);
    RetryEntries::Try late(entries, "1.5", 0);  // a start within the gap of the forgotten try
    EXPECT_TRUE(late.fresh("asked"));
}

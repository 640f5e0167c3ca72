#include "foundation/vornTextBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"

// A text composed in blocks is the text appended piece by piece: across many
// block boundaries, with pieces longer than a block, numbers in their text
// forms, escaped texts of every kind, and a direct append to the target after
// a flush keeping its place.
TEST(vornTextBlock, ComposesTheSameTextAsPieceByPieceAppends) {
    const std::vector<std::string> texts = {"",
                                            "green",
                                            "say \"hi\"",
                                            "back\\slash",
                                            std::string("nul\0x", 5),
                                            "tab\there",
                                            "caf\xc3\xa9",
                                            "bad \xff byte",
                                            "\x7f",
                                            std::string(100, 'a'),
                                            std::string(5000, 'b')};
    const double numbers[] = {0,      1.01,  2.675,  4.06,   25.5, 999.5,    1234.5, 99999.995,
                              123456, 2.5e6, -0.001, -1.005, NAN,  INFINITY, 1e300};

    std::string composed = "start:";
    std::string expected = "start:";
    {
        vornTextBlock text(composed);
        for (int round = 0; round < 40; ++round) {
            text << "{ \"round\": ";
            text.integer(round - 20);
            expected += "{ \"round\": " + std::to_string(round - 20);
            for (double number : numbers) {
                text.put(',');
                text.ltp(number);
                text.put('|');
                text.betSize(number);
                text.put('|');
                text.betMoney(number);
                text.put('|');
                text.ladderMoney(number);
                expected += "," + AsLtp(number) + "|" + AsBetSize(number) + "|" + AsBetMoney(number) + "|" +
                            AsLadderMoney(number);
            }
            for (const std::string& piece : texts) {
                text << " \"";
                text.escaped(piece);
                text.put('"');
                text.text("key");
                text.put(piece.data(), piece.size());
                expected += " \"" + vornJSONEscape(piece) + "\"key" + piece;
            }
            text << " }";
            expected += " }";
            if (round % 7 == 0) {
                text.flush();
                composed += "<direct>";
                expected += "<direct>";
            }
        }
    }
    EXPECT_EQ(composed.size(), expected.size());
    EXPECT_EQ(composed, expected);
}

// Pieces of every short length, each from a different offset of a text whose
// bytes all differ, keep every byte in place, also across block ends.
TEST(vornTextBlock, PiecesOfEveryShortLengthKeepTheirBytes) {
    std::string source;
    for (int i = 0; i < 64; ++i) source += static_cast<char>('!' + i);
    std::string composed;
    std::string expected;
    {
        vornTextBlock text(composed);
        for (int round = 0; round < 200; ++round) {
            for (size_t length = 0; length <= 40; ++length) {
                const size_t from = (round + length) % (source.size() - length + 1);
                text.put(source.data() + from, length);
                expected.append(source, from, length);
                text.escaped(source.substr(from, length));
                expected += vornJSONEscape(source.substr(from, length));
            }
        }
    }
    EXPECT_EQ(composed, expected);
}

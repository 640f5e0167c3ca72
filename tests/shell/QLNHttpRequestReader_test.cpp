// The loopback gateway's request reader: what it accepts, what it refuses with
// which status, limits on every size, and pieces of any size.
#include <gtest/gtest.h>

#include <string>

#include "shell/QLNHttpRequestReader.h"

namespace {

// Feeds the whole string as one piece. The reader keeps its state between calls, so tests call
// this again on the same reader to add later pieces.
QLNHttpRequestReader::State readAll(QLNHttpRequestReader& reader, const std::string& bytes) {
    return reader.feed(bytes.data(), bytes.size());
}

}  // namespace

TEST(QLNHttpRequestReader, ReadsRequestLineHeadersAndBody) {
    QLNHttpRequestReader reader;
    // The leading "\r\n" comes before the request line and is skipped. The Content-Type value
    // carries spaces on both sides, and they are trimmed. Content-Length 9 takes "bets=%7B%", and
    // "7Dtrailing" is left over.
    const std::string request =
        "\r\nPOST /api/placeBets?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nX-Empty:\r\n"
        "Content-Type:  application/x-www-form-urlencoded \r\nContent-Length: 9\r\n\r\nbets=%7B%7Dtrailing";
    EXPECT_EQ(readAll(reader, request), QLNHttpRequestReader::kComplete);
    const QLNHttpRequest& read = reader.request();
    EXPECT_EQ(read.method, "POST");
    EXPECT_EQ(read.target, "/api/placeBets?x=1");
    EXPECT_EQ(read.version, "HTTP/1.1");
    // Header names match whatever their case: "content-type" and "X-EMPTY" find headers sent with
    // other capitals.
    EXPECT_EQ(read.header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(read.hasHeader("X-EMPTY"));
    EXPECT_EQ(read.header("x-empty"), "");
    EXPECT_FALSE(read.hasHeader("Cookie"));
    EXPECT_EQ(read.body, "bets=%7B%");  // exactly Content-Length bytes
    // The four are Host, X-Empty, Content-Type and Content-Length; X-Empty counts even though its
    // value is empty.
    EXPECT_EQ(read.headers.size(), 4u);
    // Further bytes change nothing; they are kept for the next request.
    EXPECT_EQ(readAll(reader, "more"), QLNHttpRequestReader::kComplete);
    EXPECT_EQ(reader.request().body, "bets=%7B%");
    // The surplus adds up: "7Dtrailing" was past the 9 body bytes, and "more" came after the
    // request was complete.
    EXPECT_EQ(reader.surplus(), "7Dtrailingmore");
}

// Requests sent one after another without waiting: the bytes after the first
// are kept whole, wherever the pieces are cut, and make the next request.
TEST(QLNHttpRequestReader, BytesAfterTheRequestAreKeptForTheNext) {
    // One request ends at its blank line and one ends at its 3-byte body, so the surplus starts
    // right after either kind of end.
    const std::string first[] = {"GET /a HTTP/1.1\r\nHost: h\r\n\r\n",
                                 "POST /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz"};
    const std::string next = "GET /c HTTP/1.1\r\nHost: h\r\n\r\nGET /d";
    for (const std::string& request : first) {
        const std::string bytes = request + next;
        // The cut runs from 0 to the full size, both included, so one piece may be empty. Cuts
        // fall inside "\r\n" pairs and inside the next requests too.
        for (size_t cut = 0; cut <= bytes.size(); ++cut) {
            QLNHttpRequestReader reader;
            reader.feed(bytes.data(), cut);
            reader.feed(bytes.data() + cut, bytes.size() - cut);
            ASSERT_EQ(reader.state(), QLNHttpRequestReader::kComplete) << cut;
            EXPECT_EQ(reader.surplus(), next) << request << cut;
            QLNHttpRequestReader following;
            // A fresh reader given the surplus completes "/c". It keeps "GET /d", which has no
            // blank line and so is never a complete head.
            EXPECT_EQ(readAll(following, reader.surplus()), QLNHttpRequestReader::kComplete);
            EXPECT_EQ(following.request().target, "/c");
            EXPECT_EQ(following.surplus(), "GET /d");
        }
        QLNHttpRequestReader alone;
        readAll(alone, request);
        // With nothing after the request, the surplus is empty.
        EXPECT_EQ(alone.surplus(), "");
    }
}

TEST(QLNHttpRequestReader, ByteByByteGivesTheSameRequest) {
    // Bare "\n" line endings and HTTP/1.0 are accepted.
    const std::string request = "GET /QuillonResources/ladder.html HTTP/1.0\nHost: localhost\n\n";
    QLNHttpRequestReader whole;
    ASSERT_EQ(readAll(whole, request), QLNHttpRequestReader::kComplete);
    QLNHttpRequestReader pieces;
    QLNHttpRequestReader::State state = QLNHttpRequestReader::kNeedMore;
    for (size_t i = 0; i < request.size(); ++i) {
        // The state is checked before each byte is fed, so every byte but the last must leave
        // kNeedMore; only the final "\n" completes the request.
        EXPECT_EQ(state, QLNHttpRequestReader::kNeedMore) << i;
        state = pieces.feed(&request[i], 1);
    }
    EXPECT_EQ(state, QLNHttpRequestReader::kComplete);
    EXPECT_EQ(pieces.request().target, whole.request().target);
    EXPECT_EQ(pieces.request().header("Host"), "localhost");

    // A body that arrives in pieces after the head; the head can be judged
    // before the body has arrived.
    QLNHttpRequestReader body;
    // Only "ab" of the 6 body bytes has come. The head is already parsed, so method and
    // contentLength can be read before the body is whole.
    EXPECT_EQ(readAll(body, "POST / HTTP/1.1\r\nContent-Length: 6\r\n\r\nab"),
              QLNHttpRequestReader::kNeedMore);
    EXPECT_TRUE(body.headDone());
    EXPECT_EQ(body.request().method, "POST");
    EXPECT_EQ(body.request().contentLength, 6u);
    EXPECT_EQ(body.request().header("Content-Length"), "6");
    EXPECT_EQ(readAll(body, "cd"), QLNHttpRequestReader::kNeedMore);
    // "efgh" gives 4 bytes where 2 are needed: the body becomes "abcdef" and "gh" is left over.
    EXPECT_EQ(readAll(body, "efgh"), QLNHttpRequestReader::kComplete);
    EXPECT_EQ(body.request().body, "abcdef");
}

TEST(QLNHttpRequestReader, RefusesMalformedRequestsWithTheirStatus) {
    struct Case {
        const char* request;
        int status;
    };
    // 400 is for syntax, 505 for an HTTP version it does not serve, 413 for a length it can read
    // but that is too big, and 501 for chunked bodies. 23 nines overflow 64 bits and get 400. 19
    // nines (about 1e19) fit below 2^64 (about 1.8e19) but pass the body limit, so they get 413.
    const Case cases[] = {
        {"GET\r\n\r\n", 400},
        {"GET  / HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.1 extra\r\n\r\n", 400},
        {"G(T / HTTP/1.1\r\n\r\n", 400},
        {"GET http://evil.example/ HTTP/1.1\r\n\r\n", 400},
        {"GET * HTTP/1.1\r\n\r\n", 400},
        {"GET /a\x01 HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\n\r\n", 505},
        {"GET / HTTP/1.1x\r\n\r\n", 505},
        {"GET / FTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nNo colon\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\n: x\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nA: b\r\n folded\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nA: \x7f\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: \r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: 3,\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: 3, 4\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: 9999999999999999999\r\n\r\n", 413},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
    };
    for (const Case& test : cases) {
        QLNHttpRequestReader reader;
        // Each case goes whole to a fresh reader, so earlier cases leave no state behind.
        EXPECT_EQ(readAll(reader, test.request), QLNHttpRequestReader::kError) << test.request;
        EXPECT_EQ(reader.errorStatus(), test.status) << test.request;
        EXPECT_FALSE(reader.errorText().empty());
    }
    // Equal repeated lengths are one length.
    QLNHttpRequestReader repeated;
    // "2, 2" and a second "content-length: 2" in other capitals agree, so they merge into one
    // length. "3, 4" above disagree and are refused.
    EXPECT_EQ(readAll(repeated, "POST / HTTP/1.1\r\nContent-Length: 2, 2\r\ncontent-length: 2\r\n\r\nok"),
              QLNHttpRequestReader::kComplete);
    EXPECT_EQ(repeated.request().body, "ok");
}

TEST(QLNHttpRequestReader, SizesAreBounded) {
    // The limits are a 200-byte head, 3 headers and a 10-byte body.
    QLNHttpRequestReader::Limits limits;
    limits.maxHeadBytes = 200;
    limits.maxHeaders = 3;
    limits.maxBodyBytes = 10;

    QLNHttpRequestReader longHead(limits);
    // No line end has come yet. The 305 bytes already pass 200, so the reader refuses before the
    // request line is finished.
    EXPECT_EQ(readAll(longHead, "GET /" + std::string(300, 'a')), QLNHttpRequestReader::kError);
    EXPECT_EQ(longHead.errorStatus(), 431);

    // An endless head sent in small pieces stops at the limit, not at memory's end.
    QLNHttpRequestReader endless(limits);
    QLNHttpRequestReader::State state = QLNHttpRequestReader::kNeedMore;
    // Each piece is 8 bytes, so 25 pieces already reach 200. The cap of 1000 pieces only ends the
    // test if the reader never refuses.
    for (int i = 0; i < 1000 && state == QLNHttpRequestReader::kNeedMore; ++i)
        state = readAll(endless, "X-A: b\r\n");
    EXPECT_EQ(state, QLNHttpRequestReader::kError);
    EXPECT_EQ(endless.errorStatus(), 431);

    QLNHttpRequestReader many(limits);
    // This head is far under 200 bytes, so the fourth header alone causes the 431.
    EXPECT_EQ(readAll(many, "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n"),
              QLNHttpRequestReader::kError);
    EXPECT_EQ(many.errorStatus(), 431);

    QLNHttpRequestReader big(limits);
    // The length 11 is refused at the head, before any body byte has come.
    EXPECT_EQ(readAll(big, "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n"), QLNHttpRequestReader::kError);
    EXPECT_EQ(big.errorStatus(), 413);

    QLNHttpRequestReader fits(limits);
    // This sits right at the limits: 3 headers, a 10-byte body and a 51-byte head. The limits are
    // inclusive.
    EXPECT_EQ(readAll(fits, "POST / HTTP/1.1\r\nA: 1\r\nB: 2\r\nContent-Length: 10\r\n\r\n0123456789"),
              QLNHttpRequestReader::kComplete);
}

// A head of exactly the limit (its closing empty line included) is accepted and
// one byte more is refused, whether it arrives whole or split at any byte.
TEST(QLNHttpRequestReader, HeadLimitVerdictDoesNotDependOnHowTheBytesArrive) {
    QLNHttpRequestReader::Limits limits;
    limits.maxHeadBytes = 64;
    // Each literal is copied into a std::string, so it can be joined with +.
    for (const std::string lineEnd : {"\r\n", "\n"}) {
        for (size_t headSize : {limits.maxHeadBytes - 1, limits.maxHeadBytes, limits.maxHeadBytes + 1}) {
            const std::string start = "GET / HTTP/1.1" + lineEnd + "X: ";
            const std::string tail = lineEnd + lineEnd;
            // With "\r\n" and 64 bytes: start is 19 bytes and tail is 4, so there are 41 filler
            // bytes.
            const std::string head = start + std::string(headSize - start.size() - tail.size(), 'v') + tail;
            ASSERT_EQ(head.size(), headSize);
            // Heads of 63 and 64 bytes complete; a head of 65 bytes is refused.
            const QLNHttpRequestReader::State expected = headSize <= limits.maxHeadBytes
                                                             ? QLNHttpRequestReader::kComplete
                                                             : QLNHttpRequestReader::kError;
            // Splits at 0 and at the full size send the whole head in one piece. The other splits
            // vary which piece crosses the limit.
            for (size_t split = 0; split <= head.size(); ++split) {
                QLNHttpRequestReader reader(limits);
                reader.feed(head.data(), split);
                reader.feed(head.data() + split, head.size() - split);
                ASSERT_EQ(reader.state(), expected) << "head of " << headSize << " split at " << split;
                if (expected == QLNHttpRequestReader::kError) {
                    EXPECT_EQ(reader.errorStatus(), 431);
                }
            }
        }
    }
}

TEST(QLNHttpRequestReader, EmptyInputAndBlankLinesWait) {
    QLNHttpRequestReader reader;
    // A null pointer is treated as no bytes, even with a length of 5.
    EXPECT_EQ(reader.feed(nullptr, 5), QLNHttpRequestReader::kNeedMore);
    EXPECT_EQ(readAll(reader, ""), QLNHttpRequestReader::kNeedMore);
    // Blank lines before the request line are skipped, and the reader keeps waiting.
    EXPECT_EQ(readAll(reader, "\r\n\r\n\n"), QLNHttpRequestReader::kNeedMore);
    EXPECT_EQ(readAll(reader, "GET / HTTP/1.1\r\n\r\n"), QLNHttpRequestReader::kComplete);
    // Without Content-Length, the body is empty.
    EXPECT_EQ(reader.request().body, "");
}

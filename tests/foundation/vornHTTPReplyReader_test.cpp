/*
 * Checks vornHTTPReplyReader, an incremental HTTP/1.x reply parser, and the vornInflate helper for
 * gzip and zlib bodies. Bytes go into the reader with feed(), and closed() reports the end of the
 * connection. readInPieces runs one reader through any split of a reply and packs state, body,
 * status, reuse flag, error text and fault into an Outcome. That lets a case compare a whole
 * reading with split ones. Tests cover length, chunked and close framing, the header and reply
 * size limits, HEAD and unframed modes set before feeding, and when the connection may carry
 * another request.
 */
#include "foundation/vornHTTPReplyReader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

using State = vornHTTPReplyReader::State;

// Everything a test checks, taken after the last feed or the close.
struct Outcome {
    State state;
    std::string body;
    int status;
    bool reusable;
    std::string error;
    vornHTTPReplyReader::Fault fault;
};

// Feeds `reply` in pieces cut at `cuts` (ascending offsets), then reports the
// close when `closeAtEnd`.
Outcome readInPieces(const std::string& reply, const std::vector<size_t>& cuts, bool closeAtEnd,
                     size_t limit = vornHTTPReplyReader::kDefaultMaxReplyBytes) {
    // A fresh reader per call, so nothing carries over between readings of the same reply.
    vornHTTPReplyReader reader(limit);
    size_t from = 0;
    for (size_t cut : cuts) {
        // Each piece runs from the previous cut to this one, so cuts must ascend and lie within
        // the reply.
        reader.feed(reply.data() + from, cut - from);
        from = cut;
    }
    // The last piece runs from the final cut to the end; with no cuts it is the whole reply.
    reader.feed(reply.data() + from, reply.size() - from);
    // The close is reported only after every byte, so a body framed by the close is complete
    // before it ends.
    if (closeAtEnd) reader.closed();
    return {reader.state(), reader.body(), reader.status(), reader.reusable(), reader.error(), reader.fault()};
}

Outcome readAtOnce(const std::string& reply, bool closeAtEnd = false,
                   size_t limit = vornHTTPReplyReader::kDefaultMaxReplyBytes) {
    return readInPieces(reply, {}, closeAtEnd, limit);
}

std::string gzipOf(const std::string& data) {
    z_stream stream{};
    // windowBits 31 is 15 plus 16, which asks zlib for a gzip wrapper instead of a zlib one.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // Sized from deflateBound with 32 bytes to spare, so the single Z_FINISH call below can write
    // the whole stream.
    std::string out(deflateBound(&stream, uLong(data.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // Cut down to the bytes deflate actually wrote.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

// Every well-framed reply yields the same body whether it arrives at once or is
// cut into two pieces anywhere (status line, header block, size line, chunk).
TEST(vornHTTPReplyReader, SplitAnywhereGivesTheSameReply) {
    struct Case {
        const char* name;
        std::string reply;
        bool closeAtEnd;
        std::string body;
        bool reusable;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world", false, "hello world", true},
        {"chunked",
         "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
         false, "hello world", true},
        {"chunk extension and upper-case hex",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nB;name=value\r\nhello world\r\n0\r\n\r\n",
         false, "hello world", true},
        {"LF-only lines", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, "ok", true},
        {"until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it", true, "all of it", false},
        {"lower-case names", "HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nabc", false, "abc", true},
        {"chunked beats length",
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTRANSFER-ENCODING: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         false, "abc", true},
        {"empty body", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", false, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome whole = readAtOnce(c.reply, c.closeAtEnd);
        ASSERT_EQ(whole.state, vornHTTPReplyReader::COMPLETE) << whole.error;
        EXPECT_EQ(whole.body, c.body);
        EXPECT_EQ(whole.reusable, c.reusable);
        // Every two-piece split, from after the first byte to before the last, must give the same
        // state, body and status as the whole reply.
        for (size_t cut = 1; cut < c.reply.size(); ++cut) {
            const Outcome split = readInPieces(c.reply, {cut}, c.closeAtEnd);
            ASSERT_EQ(split.state, vornHTTPReplyReader::COMPLETE) << "cut at " << cut << ": " << split.error;
            ASSERT_EQ(split.body, c.body) << "cut at " << cut;
            ASSERT_EQ(split.status, whole.status) << "cut at " << cut;
        }
        // One byte at a time.
        std::vector<size_t> everyByte;
        // Cuts at every offset make each feed a single byte.
        for (size_t cut = 1; cut < c.reply.size(); ++cut) everyByte.push_back(cut);
        const Outcome bytes = readInPieces(c.reply, everyByte, c.closeAtEnd);
        EXPECT_EQ(bytes.state, vornHTTPReplyReader::COMPLETE);
        EXPECT_EQ(bytes.body, c.body);
    }
}

TEST(vornHTTPReplyReader, StatusHeadersAndGzipFlag) {
    vornHTTPReplyReader reader;
    const std::string reply =
        "HTTP/1.1 404 Not Found\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\ncontent-encoding: GZIP\r\n"
        "X-Text:   spaced value  \r\nContent-Length: 0\r\n\r\n";
    // Content-Length 0 ends the reply with its header block, so one feed completes it.
    EXPECT_EQ(reader.feed(reply.data(), reply.size()), vornHTTPReplyReader::COMPLETE);
    EXPECT_EQ(reader.status(), 404);
    // The encoding value counts whatever its case and whatever the case of the header name.
    EXPECT_TRUE(reader.gzip());
    std::string value;
    // Lookup ignores the case of the name, and the value comes back without the spaces around it,
    // as the X-Text check shows.
    EXPECT_TRUE(reader.headerValue("date", value));
    EXPECT_EQ(value, "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_TRUE(reader.headerValue("X-TEXT", value));
    EXPECT_EQ(value, "spaced value");
    EXPECT_FALSE(reader.headerValue("Missing", value));
    // The raw block, blank line included; with no body it is the whole reply.
    EXPECT_EQ(reader.headerBlock(), reply);
    EXPECT_EQ(vornHTTPReplyReader::reasonOf(reader.headerBlock()), "Not Found");
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"Date", "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"content-encoding", "GZIP"},
        {"X-Text", "spaced value"},
        {"Content-Length", "0"}};
    // Names keep their written case and order; only values are trimmed.
    EXPECT_EQ(vornHTTPReplyReader::fieldsOf(reader.headerBlock()), fields);
    // A status line without a reason gives an empty reason; a double space inside a reason is
    // kept, and LF-only lines are read too.
    EXPECT_EQ(vornHTTPReplyReader::reasonOf("HTTP/1.1 200\r\n\r\n"), "");
    EXPECT_EQ(vornHTTPReplyReader::reasonOf("HTTP/1.0 301 Moved  Permanently\nLocation: /\n\n"),
              "Moved  Permanently");
}

TEST(vornHTTPReplyReader, StatusIsKnownAsSoonAsItsLineArrives) {
    vornHTTPReplyReader reader;
    const std::string part = "HTTP/1.1 503 Busy\r\nContent-Le";
    // Only the status line is complete, so the half header name leaves NEED_MORE while status()
    // already reads 503.
    EXPECT_EQ(reader.feed(part.data(), part.size()), vornHTTPReplyReader::NEED_MORE);
    EXPECT_EQ(reader.status(), 503);
    EXPECT_FALSE(reader.headerComplete());
}

// A reply cut short is a failure, never a short success.
TEST(vornHTTPReplyReader, CutShortRepliesFail) {
    struct Case {
        const char* name;
        std::string reply;
        vornHTTPReplyReader::Fault fault;
    } cases[] = {
        {"nothing", "", vornHTTPReplyReader::CLOSED_EMPTY},
        {"half a header", "HTTP/1.1 200 OK\r\nContent-Len", vornHTTPReplyReader::CLOSED_IN_HEADER},
        {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", vornHTTPReplyReader::CUT_SHORT},
        {"no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
         vornHTTPReplyReader::CUT_SHORT},
        {"inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
         vornHTTPReplyReader::CUT_SHORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ends with a close; the fault says where the bytes stopped: before any byte,
        // inside the header, or inside a body whose framing promised more.
        const Outcome outcome = readAtOnce(c.reply, true);
        EXPECT_EQ(outcome.state, vornHTTPReplyReader::FAILED);
        EXPECT_FALSE(outcome.error.empty());
        EXPECT_EQ(outcome.fault, c.fault);
    }
}

TEST(vornHTTPReplyReader, MalformedAndOversizedRepliesFail) {
    using F = vornHTTPReplyReader;
    struct Case {
        const char* name;
        std::string reply;
        size_t limit;
        const char* errorPart;
        vornHTTPReplyReader::Fault fault;
    } cases[] = {
        {"chunk size not hexadecimal",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n", 1000, "hexadecimal",
         F::BAD_CHUNK},
        {"chunk size too large for the limit",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFF\r\nab", 1000, "limit", F::TOO_LARGE},
        {"chunk without line end",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabcd\r\n0\r\n\r\n", 1000, "line end",
         F::BAD_CHUNK},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc", 1000, "not a number",
         F::BAD_LENGTH},
        {"length over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", 1000, "limit",
         F::TOO_LARGE},
        {"reply over the limit", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(2000, 'x'),
         1000, "limit", F::TOO_LARGE},
        {"header block over its limit",
         "HTTP/1.1 200 OK\r\nX-Big: " + std::string(F::kMaxHeaderBytes, 'h') + "\r\n\r\n",
         F::kDefaultMaxReplyBytes, "header block", F::HEADER_TOO_LARGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No close is sent, so each case fails on the bytes alone: a non-hex size, a chunk or
        // length over the limit, chunk data not followed by its line end, a negative length, a
        // close-framed body past the limit, or one header line past kMaxHeaderBytes.
        const Outcome outcome = readAtOnce(c.reply, false, c.limit);
        EXPECT_EQ(outcome.state, vornHTTPReplyReader::FAILED);
        EXPECT_NE(outcome.error.find(c.errorPart), std::string::npos) << outcome.error;
        EXPECT_EQ(outcome.fault, c.fault);
    }

    // Header lines of about 1000 bytes with no blank line; up to 300 are fed, and the loop stops
    // as soon as the state leaves NEED_MORE.
    vornHTTPReplyReader endless(vornHTTPReplyReader::kDefaultMaxReplyBytes);
    const std::string line = "X-Filler: " + std::string(1000, 'y') + "\r\n";
    const std::string start = "HTTP/1.1 200 OK\r\n";
    endless.feed(start.data(), start.size());
    for (int i = 0; i < 300 && endless.state() == vornHTTPReplyReader::NEED_MORE; ++i) {
        endless.feed(line.data(), line.size());
    }
    EXPECT_EQ(endless.state(), vornHTTPReplyReader::FAILED) << "an endless header block must be refused";
}

TEST(vornHTTPReplyReader, ReplyWithoutFramingIsUnframed) {
    const Outcome outcome = readAtOnce("HTTP/1.1 200 OK\r\nServer: x\r\n\r\nbody");
    // With neither Content-Length nor Transfer-Encoding, the reader stops at the header with
    // UNFRAMED, keeps the status and leaves the body empty.
    EXPECT_EQ(outcome.state, vornHTTPReplyReader::UNFRAMED);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.error, "Header must have either Content-Length or Transfer-Encoding header.");
    EXPECT_EQ(outcome.body, "");

    // Asked to, the reader takes such a body as running until the close, as HTTP/1.1 does.
    vornHTTPReplyReader toClose;
    // Set before the first feed, so a reply without framing is read as running to the close.
    toClose.readUnframedToClose();
    const std::string reply = "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nbody";
    // All bytes fed still give NEED_MORE, because only the close can end such a body; closed()
    // then completes it.
    EXPECT_EQ(toClose.feed(reply.data(), reply.size()), vornHTTPReplyReader::NEED_MORE);
    EXPECT_EQ(toClose.closed(), vornHTTPReplyReader::COMPLETE);
    EXPECT_EQ(toClose.body(), "body");
    EXPECT_FALSE(toClose.reusable());
}

// The reply to HEAD announces the body it would have but has none.
TEST(vornHTTPReplyReader, ReplyWithoutBodyEndsWithItsHeader) {
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n";
    vornHTTPReplyReader head;
    // Set before feeding, so the announced length of 50 is ignored and the reply completes when
    // the header block ends.
    head.expectNoBody();
    EXPECT_EQ(head.feed(reply.data(), reply.size()), vornHTTPReplyReader::COMPLETE);
    EXPECT_EQ(head.body(), "");
    // Nothing follows the header, so the connection stays reusable.
    EXPECT_TRUE(head.reusable());

    vornHTTPReplyReader withExtra;
    withExtra.expectNoBody();
    const std::string extra = reply + "stray";
    EXPECT_EQ(withExtra.feed(extra.data(), extra.size()), vornHTTPReplyReader::COMPLETE);
    EXPECT_FALSE(withExtra.reusable()) << "bytes after a bodiless reply leave the connection unknown";
}

// Whether the connection can carry the next request.
TEST(vornHTTPReplyReader, ReuseOnlyWhenNothingIsLeftOver) {
    struct Case {
        const char* name;
        std::string reply;
        bool reusable;
        std::string body;
    } cases[] = {
        {"extra bytes after the length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA", false, "ok"},
        {"trailer not yet arrived", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n",
         false, "ok"},
        {"trailer fields",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX: y\r\n\r\n", false, "ok"},
        {"connection close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", false,
         "ok"},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, "ok"},
        {"HTTP/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok",
         true, "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each reply is read at once with no close; every case completes, and only reusability
        // tells them apart.
        const Outcome outcome = readAtOnce(c.reply);
        EXPECT_EQ(outcome.state, vornHTTPReplyReader::COMPLETE);
        EXPECT_EQ(outcome.reusable, c.reusable);
        EXPECT_EQ(outcome.body, c.body);
    }
}

TEST(vornHTTPReplyReader, LineEndsLeftFromThePreviousReplyAreSkipped) {
    // The first piece is a lone CR; the leftover CR LF before the status line is skipped even when
    // it arrives split.
    const Outcome outcome = readInPieces("\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", {1}, false);
    EXPECT_EQ(outcome.state, vornHTTPReplyReader::COMPLETE);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.body, "ok");
}

TEST(vornInflate, InflatesGzipAndZlib) {
    const std::string text = std::string(5000, 'a') + "{\"x\": 1}";
    std::string out, error;
    // gzip data from gzipOf and zlib data from compress() go through the same call, so vornInflate
    // accepts either wrapper.
    ASSERT_TRUE(vornInflate(gzipOf(text), 1 << 20, out, error)) << error;
    EXPECT_EQ(out, text);

    // compressBound gives the largest output compress() can write; compress() then sets length to
    // the real size.
    uLongf length = compressBound(uLong(text.size()));
    std::string zlibData(length, '\0');
    compress(reinterpret_cast<Bytef*>(&zlibData[0]), &length, reinterpret_cast<const Bytef*>(text.data()),
             uLong(text.size()));
    zlibData.resize(length);
    ASSERT_TRUE(vornInflate(zlibData, 1 << 20, out, error)) << error;
    EXPECT_EQ(out, text);
}

TEST(vornInflate, BadShortOrOversizedDataFails) {
    const std::string text(100000, 'z');
    const std::string good = gzipOf(text);
    std::string out, error;

    std::string corrupt = good;
    // Eight flipped bytes inside the compressed data must fail and leave out empty, not partly
    // filled.
    for (size_t i = 12; i < 20; ++i) corrupt[i] ^= 0x5A;
    EXPECT_FALSE(vornInflate(corrupt, 1 << 20, out, error));
    EXPECT_TRUE(out.empty());

    // Half of the stream must fail with an error saying the data ends before the stream does.
    EXPECT_FALSE(vornInflate(good.substr(0, good.size() / 2), 1 << 20, out, error));
    EXPECT_NE(error.find("ends before"), std::string::npos) << error;

    EXPECT_FALSE(vornInflate("not compressed at all", 1 << 20, out, error));

    // A small body that inflates beyond the limit stops at the limit.
    EXPECT_FALSE(vornInflate(good, 50000, out, error));
    EXPECT_NE(error.find("limit"), std::string::npos) << error;
    EXPECT_TRUE(vornInflate(good, 100000, out, error)) << "exactly the limit is allowed: " << error;

    // A trailer that claims about 4 GB neither drives the allocation nor passes the length check.
    std::string hostile = good;
    // A gzip stream ends with the input size, least significant byte first; setting its top three
    // bytes to 0xFF claims far more than the real 100000.
    hostile[hostile.size() - 1] = hostile[hostile.size() - 2] = hostile[hostile.size() - 3] = char(0xFF);
    EXPECT_FALSE(vornInflate(hostile, size_t(1) << 33, out, error));
    // Capacity stays under 64 MB even with an 8 GB limit, so the claimed size was not used to
    // reserve memory.
    EXPECT_LT(out.capacity(), size_t(64) << 20);
}

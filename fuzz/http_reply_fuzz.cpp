// Feeds arbitrary bytes to the HTTP reply framer as a server might send them:
// the first byte picks where the rest is cut in two, and the same reply is also
// read in one piece. Both readings must agree, a complete body must respect the
// size limit, and a gzip body must inflate within its limit or fail cleanly.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/vornHTTPReplyReader.h"

namespace {
constexpr size_t kLimit = 1 << 16;

struct Reading {
    vornHTTPReplyReader::State state;
    std::string body;
    int status;
};

Reading read(const std::string& reply, size_t cut, bool closeAtEnd) {
    vornHTTPReplyReader reader(kLimit);
    reader.feed(reply.data(), cut);
    reader.feed(reply.data() + cut, reply.size() - cut);
    if (closeAtEnd) reader.closed();
    std::string value;
    reader.headerValue("Content-Type", value);
    return {reader.state(), reader.body(), reader.status()};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool closeAtEnd = data[0] & 1;
    const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t cut = reply.empty() ? 0 : (data[0] >> 1) % (reply.size() + 1);

    const Reading whole = read(reply, reply.size(), closeAtEnd);
    const Reading split = read(reply, cut, closeAtEnd);
    if (whole.state != split.state || whole.status != split.status) std::abort();
    if (whole.state == vornHTTPReplyReader::COMPLETE) {
        if (whole.body != split.body || whole.body.size() > kLimit) std::abort();
        std::string inflated, error;
        if (vornInflate(whole.body, kLimit, inflated, error) ? inflated.size() > kLimit : !inflated.empty()) {
            std::abort();
        }
    }
    return 0;
}

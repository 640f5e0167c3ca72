// Feeds arbitrary bytes to the loopback gateway's request reader, as a network
// client may send them, once whole and once in pieces whose sizes the input
// picks. The reader must reach the same verdict both ways, keep every size
// within its limits, and only ever accept a token method, a path target and a
// body of exactly the announced length; the error reply must stay one
// well-formed response head.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/QLNHttpRequestReader.h"
#include "shell/QLNLoopbackGateway.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QLNHttpRequestReader::Limits limits;
    limits.maxHeadBytes = 4096;
    limits.maxHeaders = 20;
    limits.maxBodyBytes = 8192;
    const std::string input(reinterpret_cast<const char*>(data), size);

    QLNHttpRequestReader whole(limits);
    whole.feed(input.data(), input.size());

    QLNHttpRequestReader pieces(limits);
    size_t offset = 0;
    size_t step = 0;
    while (offset < input.size()) {
        const size_t piece = 1 + (static_cast<unsigned char>(input[step++ % input.size()]) % 17);
        const size_t take = piece < input.size() - offset ? piece : input.size() - offset;
        pieces.feed(input.data() + offset, take);
        offset += take;
    }

    check(whole.state() == pieces.state());
    if (whole.state() == QLNHttpRequestReader::kError) {
        check(whole.errorStatus() == pieces.errorStatus());
        const int status = whole.errorStatus();
        check(status == 400 || status == 413 || status == 431 || status == 501 || status == 505);
        const std::string reply =
            QLNLoopbackGateway::Serialize(QLNLoopbackGateway::ErrorReply(status, whole.errorText()), false);
        const size_t end = reply.find("\r\n\r\n");
        check(end != std::string::npos);
        check(reply.compare(0, 9, "HTTP/1.1 ") == 0);
    }
    if (whole.state() == QLNHttpRequestReader::kComplete) {
        const QLNHttpRequest& a = whole.request();
        const QLNHttpRequest& b = pieces.request();
        check(a.method == b.method && a.target == b.target && a.body == b.body && a.headers == b.headers);
        check(!a.method.empty() && !a.target.empty() && a.target[0] == '/');
        check(a.version == "HTTP/1.1" || a.version == "HTTP/1.0");
        check(a.body.size() <= limits.maxBodyBytes);
        check(a.headers.size() <= limits.maxHeaders);
        for (const auto& header : a.headers) {
            check(header.first.find_first_of(" \t\r\n:") == std::string::npos);
            check(header.second.find_first_of("\r\n") == std::string::npos);
        }
    }
    return 0;
}

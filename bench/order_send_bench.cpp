// The program's own time from the pages' placeBets request to the last byte
// of its placeOrders request, over a warm TLS connection to a server on this
// machine: the form's document parsed, the tool order read and built, the
// placement thread started, the request built and written. The server is a
// thread of this program that notes the moment the whole request has arrived
// (an upper bound of "written": loopback adds a few microseconds) and answers
// at once, so each iteration leaves the connection idle in the client's pool
// for the next one. The figure is that time (manual time); "connections"
// counts the TLS connections the server accepted in the run (1: every
// placement after the first went over the warm connection).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "exchange/client/BetfairNG.h"
#include "foundation/vornConfig.h"
#include "foundation/vornXMLDoc.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/market/BetfairMarket.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kReply =
    R"({"customerRef":"x","status":"SUCCESS","marketId":"1.5","instructionReports":[{"status":"SUCCESS",)"
    R"("instruction":{"selectionId":42,"handicap":0,"limitOrder":{"size":2,"price":3.5,"persistenceType":)"
    R"("LAPSE"},"orderType":"LIMIT","side":"BACK"},"betId":"1","placedDate":"2020-12-10T12:00:00.000Z",)"
    R"("averagePriceMatched":0,"sizeMatched":0}]})";

// A self-signed certificate for "localhost" with its key, written as PEM files
// the client trusts (QLN_CA_FILE).
struct Certificate {
    std::string certFile, keyFile;

    bool make() {
        char folder[] = "/tmp/qln-order-bench-XXXXXX";
        if (!mkdtemp(folder)) return false;
        certFile = std::string(folder) + "/cert.pem";
        keyFile = std::string(folder) + "/key.pem";
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        if (!key || !cert) return false;
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX context;
        X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
        const char* const extensions[][2] = {{"subjectAltName", "DNS:localhost,IP:127.0.0.1"},
                                             {"basicConstraints", "critical,CA:TRUE"}};
        for (const auto& extension : extensions) {
            X509_EXTENSION* made = X509V3_EXT_conf(nullptr, &context, extension[0], extension[1]);
            if (made) {
                X509_add_ext(cert, made, -1);
                X509_EXTENSION_free(made);
            }
        }
        X509_sign(cert, key, EVP_sha256());
        FILE* out = std::fopen(certFile.c_str(), "w");
        if (!out) return false;
        PEM_write_X509(out, cert);
        std::fclose(out);
        out = std::fopen(keyFile.c_str(), "w");
        if (!out) return false;
        PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(out);
        X509_free(cert);
        EVP_PKEY_free(key);
        return true;
    }
};

// A one-connection-at-a-time HTTPS server that answers every request with
// kReply and notes when each request's last byte arrived.
class Server {
public:
    bool start(const Certificate& certificate) {
        context = SSL_CTX_new(TLS_server_method());
        if (!context ||
            SSL_CTX_use_certificate_file(context, certificate.certFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(context, certificate.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            return false;
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener, 8) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        port = ntohs(address.sin_port);
        thread = std::thread([this] { run(); });
        return true;
    }

    void stop() {
        stopping = true;
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        if (thread.joinable()) thread.join();
        if (context) SSL_CTX_free(context);
    }

    // Waits for the next request's arrival time after `after`.
    Clock::time_point waitForArrival(uint64_t seen) {
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait(lock, [&] { return requests > seen || stopping; });
        return lastArrival;
    }
    uint64_t requestCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

    int port = 0;
    std::atomic<int> connections{0};

private:
    void run() {
        while (!stopping) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            ++connections;
            SSL* ssl = SSL_new(context);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) serve(ssl);
            SSL_free(ssl);
            ::close(fd);
        }
    }

    void serve(SSL* ssl) {
        std::string buffer;
        char piece[16384];
        for (;;) {
            const size_t headEnd = buffer.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const size_t lengthAt = buffer.find("Content-Length: ");
                const size_t bodyLength =
                    lengthAt < headEnd ? std::strtoul(buffer.c_str() + lengthAt + 16, nullptr, 10) : 0;
                if (buffer.size() >= headEnd + 4 + bodyLength) {
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        lastArrival = Clock::now();
                        ++requests;
                    }
                    arrived.notify_all();
                    buffer.erase(0, headEnd + 4 + bodyLength);
                    const std::string reply =
                        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(std::strlen(kReply)) + "\r\n\r\n" + kReply;
                    if (SSL_write(ssl, reply.data(), int(reply.size())) <= 0) return;
                    continue;
                }
            }
            const int count = SSL_read(ssl, piece, sizeof piece);
            if (count <= 0) return;
            buffer.append(piece, size_t(count));
        }
    }

    SSL_CTX* context = nullptr;
    int listener = -1;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable arrived;
    uint64_t requests = 0;
    Clock::time_point lastArrival;
};

const char* const kPlaceBets =
    R"({"bets": [{"market": "1x5", "selection": "42", "side": "back", "price": "3.5", "betsize": "2", )"
    R"("staketype": "S", "category": "original", "persist": "false", "ordertype": "LIMIT", )"
    R"("tickoffset": {"active": 0, "type": "H", "ticks": 2, "percent": 0, "ticksorpercent": "T"}, )"
    R"("stoploss": {"active": 0, "type": "N", "ticks": 3, "percent": 0, "ticksorpercent": "T"}, )"
    R"("fillorkill": {"active": 0, "seconds": 0}}]})";

// The client and server of one benchmark run.
struct Rig {
    Certificate certificate;
    Server server;
    std::shared_ptr<BetfairNG> client;

    bool start() {
        if (!certificate.make() || !server.start(certificate)) return false;
        setenv(vornConfig::kCaFileVar, certificate.certFile.c_str(), 1);
        setenv(vornConfig::kApiUrlVar, ("https://localhost:" + std::to_string(server.port)).c_str(), 1);
        vornConfig::instance()->reload();
        client = BetfairNG::create();
        client->menuOpenMarket("1.5");  // no session yet: registered without a call
        // Open for bets as after a catalogue load (the bet's runner need not exist).
        client->getBetfairMarket("1.5")->markLoaded();
        client->processWebLogin("bench-session-token");
        return true;
    }
    ~Rig() {
        client.reset();
        server.stop();
        std::remove(certificate.certFile.c_str());
        std::remove(certificate.keyFile.c_str());
    }
};

// The whole road: the pages' request, its placement thread, the call.
void BM_PlaceBetsToLastByteWritten(benchmark::State& state) {
    Rig rig;
    if (!rig.start()) {
        state.SkipWithError("no local TLS server");
        return;
    }
    auto placeOnce = [&]() -> double {
        const uint64_t seen = rig.server.requestCount();
        const Clock::time_point start = Clock::now();
        vornXMLDoc document;
        document.parseXMLFromCString(kPlaceBets, long(std::strlen(kPlaceBets)));
        rig.client->ledger().placeBet(document);
        const Clock::time_point written = rig.server.waitForArrival(seen);
        // The call ends (reply read, connection back in the pool) before the next one.
        while (rig.client->ledger().orderThreadsRunning() > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        return std::chrono::duration<double>(written - start).count();
    };
    placeOnce();  // opens the connection: the one handshake of the run
    for (auto _ : state) state.SetIterationTime(placeOnce());
    state.counters["connections"] = rig.server.connections.load();
}
BENCHMARK(BM_PlaceBetsToLastByteWritten)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The placeOrders call alone, on the calling thread: what the road costs
// without starting its thread.
void BM_PlaceOrdersCallToLastByteWritten(benchmark::State& state) {
    Rig rig;
    if (!rig.start()) {
        state.SkipWithError("no local TLS server");
        return;
    }
    vornXMLDoc document;
    document.parseXMLFromCString(kPlaceBets, long(std::strlen(kPlaceBets)));
    auto placeOnce = [&]() -> double {
        BetfairLedger::PlaceBetRequest request = rig.client->ledger().readPlaceBets(document);
        const uint64_t seen = rig.server.requestCount();
        const Clock::time_point start = Clock::now();
        BetfairLedger::PlaceStatus status = BetfairLedger::PlaceStatus::NothingToSend;
        rig.client->ledger().placeOrders(request.marketIds.at(0), request.orders, status);
        const Clock::time_point written = rig.server.waitForArrival(seen);
        return std::chrono::duration<double>(written - start).count();
    };
    placeOnce();
    for (auto _ : state) state.SetIterationTime(placeOnce());
    state.counters["connections"] = rig.server.connections.load();
}
BENCHMARK(BM_PlaceOrdersCallToLastByteWritten)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// Parsing speed of the document tree on the inputs it meets: every message of a
// recorded live market stream (one document per message, as the stream reader
// does), a 200 KB full market image, and a multi-megabyte navigation-menu-like
// document. Reports bytes per second and messages (documents) per second.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/vornJSONCheck.h"
#include "foundation/vornXMLDoc.h"
#include "support/TestPaths.h"

namespace {

std::string readFile(const std::string& relative) {
    std::ifstream in(test_paths::exchangeData() + "/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::vector<std::string>& captureLines() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> out;
        std::istringstream in(readFile("replay/live-capture-1.241629436.txt"));
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) out.push_back(line);
        return out;
    }();
    return lines;
}

// A menu-like tree: event types, competitions, events and markets, each node an
// object with type, name, id and a "children" array, as the navigation menu is.
const std::string& menuDocument() {
    static const std::string text = [] {
        std::string out = "{\"type\":\"GROUP\",\"name\":\"ROOT\",\"id\":0,\"children\":[";
        int id = 1;
        for (int sport = 0; sport < 12; ++sport) {
            if (sport) out += ',';
            out += "{\"type\":\"EVENT_TYPE\",\"name\":\"Sport " + std::to_string(sport) +
                   "\",\"id\":" + std::to_string(id++) + ",\"children\":[";
            for (int group = 0; group < 40; ++group) {
                if (group) out += ',';
                out += "{\"type\":\"GROUP\",\"name\":\"Competition " + std::to_string(group) +
                       "\",\"id\":\"" + std::to_string(id++) + "\",\"children\":[";
                for (int event = 0; event < 12; ++event) {
                    if (event) out += ',';
                    out += "{\"type\":\"EVENT\",\"name\":\"Home " + std::to_string(event) +
                           " v Away\",\"id\":\"" + std::to_string(30000000 + id++) +
                           "\",\"countryCode\":\"GB\",\"children\":[";
                    for (int market = 0; market < 4; ++market) {
                        if (market) out += ',';
                        out += "{\"type\":\"MARKET\",\"name\":\"Match Odds\",\"id\":\"1." +
                               std::to_string(200000000 + id++) +
                               "\",\"exchangeId\":\"1\",\"marketType\":\"MATCH_ODDS\","
                               "\"marketStartTime\":\"2025-04-01T13:02:00.000Z\",\"numberOfWinners\":1}";
                    }
                    out += "]}";
                }
                out += "]}";
            }
            out += "]}";
        }
        out += "]}";
        return out;
    }();
    return text;
}

void reportRates(benchmark::State& state, size_t bytes, size_t documents) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * documents));
}

// One fresh document per message, as each stream message is read.
// Runs `parse(doc, line)` over every capture line, each in a fresh document,
// and reports the rates.
template <typename Parse>
void parseEachLine(benchmark::State& state, Parse parse) {
    const std::vector<std::string>& lines = captureLines();
    size_t bytes = 0;
    for (const std::string& line : lines) bytes += line.size();
    for (auto _ : state) {
        for (const std::string& line : lines) {
            vornXMLDoc doc;
            bool ok = parse(doc, line);
            benchmark::DoNotOptimize(ok);
        }
    }
    reportRates(state, bytes, lines.size());
}

void BM_StreamCaptureLines(benchmark::State& state) {
    parseEachLine(state, [](vornXMLDoc& doc, const std::string& line) {
        return doc.parseJSONFromCString(line.c_str(), static_cast<long>(line.size()));
    });
}
BENCHMARK(BM_StreamCaptureLines)->Unit(benchmark::kMillisecond);

// The whole-line check the stream reader ran before the (lenient) parse until
// the strict reader did both in one pass, then that parse.
void BM_StreamCaptureLinesCheckedThenParsed(benchmark::State& state) {
    parseEachLine(state, [](vornXMLDoc& doc, const std::string& line) {
        return vornJSONCheck::isValue(line) &&
               doc.parseJSONFromCString(line.c_str(), static_cast<long>(line.size()));
    });
}
BENCHMARK(BM_StreamCaptureLinesCheckedThenParsed)->Unit(benchmark::kMillisecond);

// The strict reader the stream reader uses: the check and the parse in one pass.
void BM_StreamCaptureLinesStrict(benchmark::State& state) {
    parseEachLine(state, [](vornXMLDoc& doc, const std::string& line) {
        return doc.parseStrictJSON(line.data(), line.size());
    });
}
BENCHMARK(BM_StreamCaptureLinesStrict)->Unit(benchmark::kMillisecond);

// The same with one document reused for every message (node blocks and the source
// buffer are kept between parses).
void BM_StreamCaptureLinesReusedDocument(benchmark::State& state) {
    const std::vector<std::string>& lines = captureLines();
    size_t bytes = 0;
    for (const std::string& line : lines) bytes += line.size();
    vornXMLDoc doc;
    for (auto _ : state) {
        for (const std::string& line : lines) {
            bool ok = doc.parseJSONFromCString(line.c_str(), static_cast<long>(line.size()));
            benchmark::DoNotOptimize(ok);
        }
    }
    reportRates(state, bytes, lines.size());
}
BENCHMARK(BM_StreamCaptureLinesReusedDocument)->Unit(benchmark::kMillisecond);

// Parsing plus the reader's walk: every runner change's ladder levels read as
// numbers; `parse(doc, line)` reads each line into a fresh document.
template <typename Parse>
void parseAndReadEachLine(benchmark::State& state, Parse parse) {
    const std::vector<std::string>& lines = captureLines();
    size_t bytes = 0;
    for (const std::string& line : lines) bytes += line.size();
    for (auto _ : state) {
        double sum = 0;
        for (const std::string& line : lines) {
            vornXMLDoc doc;
            if (!parse(doc, line)) continue;
            for (vornXMLNodeIterator mc(doc.root); mc.cell; mc++) {
                if (mc.first().compare("mc") != 0) continue;
                for (vornXMLNodeIterator rc(mc.second()); rc.cell; rc++) {
                    if (rc.first().compare("rc") != 0) continue;
                    for (vornXMLNodeIterator field(rc.second()); field.cell; field++) {
                        for (vornXMLNodeIterator value(field.second()); value.cell; value++) {
                            double number = 0;
                            value.second()->getValue(number);
                            sum += number;
                        }
                    }
                }
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    reportRates(state, bytes, lines.size());
}

void BM_StreamCaptureLinesParseAndRead(benchmark::State& state) {
    parseAndReadEachLine(state, [](vornXMLDoc& doc, const std::string& line) {
        return doc.parseJSONFromCString(line.c_str(), static_cast<long>(line.size()));
    });
}
BENCHMARK(BM_StreamCaptureLinesParseAndRead)->Unit(benchmark::kMillisecond);

// The same with the strict reader, as the stream reader parses its lines.
void BM_StreamCaptureLinesStrictParseAndRead(benchmark::State& state) {
    parseAndReadEachLine(state, [](vornXMLDoc& doc, const std::string& line) {
        return doc.parseStrictJSON(line.data(), line.size());
    });
}
BENCHMARK(BM_StreamCaptureLinesStrictParseAndRead)->Unit(benchmark::kMillisecond);

void BM_FullMarketImage(benchmark::State& state) {
    static const std::string image = readFile("stream/streaming_mcm_SUB_IMAGE_no_market_def.json");
    for (auto _ : state) {
        vornXMLDoc doc;
        bool ok = doc.parseJSONFromCString(image.c_str(), static_cast<long>(image.size()));
        benchmark::DoNotOptimize(ok);
    }
    reportRates(state, image.size(), 1);
}
BENCHMARK(BM_FullMarketImage)->Unit(benchmark::kMicrosecond);

void BM_MenuDocument(benchmark::State& state) {
    const std::string& menu = menuDocument();
    for (auto _ : state) {
        vornXMLDoc doc;
        bool ok = doc.parseJSONFromCString(menu.c_str(), static_cast<long>(menu.size()));
        benchmark::DoNotOptimize(ok);
    }
    reportRates(state, menu.size(), 1);
    state.counters["MB"] = static_cast<double>(menu.size()) / 1e6;
}
BENCHMARK(BM_MenuDocument)->Unit(benchmark::kMillisecond);

void BM_MenuDocumentAsJSON(benchmark::State& state) {
    const std::string& menu = menuDocument();
    vornXMLDoc doc;
    doc.parseJSONFromCString(menu.c_str(), static_cast<long>(menu.size()));
    for (auto _ : state) {
        std::string written = doc.AsJSON();
        benchmark::DoNotOptimize(written);
    }
    reportRates(state, menu.size(), 1);
}
BENCHMARK(BM_MenuDocumentAsJSON)->Unit(benchmark::kMillisecond);

}  // namespace

/*
 * Tests the developer pages' response filters and how one is chosen. filterAll stands in for the
 * caller: it repeats each chunk until the filter has read all of it, then calls with empty input
 * until DONE, collecting the output. The find-replace filter swaps each occurrence of kFind for a
 * numbered kReplace, across chunk edges and into small output buffers. The pass-through filter
 * copies as much as the output holds. ChooseResponseFilter picks a filter from the page URL and an
 * optional --filter-url switch.
 */
#include "shell/devpages/ResponseFilterTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/CefEngine.h"
#include "platform/engine/CefRequest.h"

namespace {

using client::response_filter_test::ChooseResponseFilter;
using client::response_filter_test::FindReplaceResponseFilter;
using client::response_filter_test::PassThruResponseFilter;

const std::string kFind = "REPLACE_THIS_STRING";
const std::string kReplace = "This is the replaced string!";

// Feeds the chunks in order, then empty input until the filter is done;
// returns everything written.
std::string filterAll(CefRefPtr<CefResponseFilter> filter, const std::vector<std::string>& chunks,
                      size_t out_size, std::vector<cef_response_filter_status_t>* statuses = nullptr) {
    // filterAll also runs on a filter already fed, where the test expects InitFilter to keep the
    // text held back so far.
    EXPECT_TRUE(filter->InitFilter());
    std::string result;
    std::vector<char> out(out_size);
    auto call = [&](std::string in) {
        size_t read = 0;
        size_t written = 0;
        const cef_response_filter_status_t status =
            filter->Filter(in.empty() ? nullptr : &in[0], in.size(), read, out.data(), out_size, written);
        EXPECT_LE(written, out_size);
        result.append(out.data(), written);
        if (statuses) statuses->push_back(status);
        return std::make_pair(status, read);
    };
    for (const std::string& chunk : chunks) {
        std::string rest = chunk;
        while (true) {
            auto [status, read] = call(rest);
            (void)status;
            rest.erase(0, read);
            if (rest.empty()) break;
        }
    }
    // Up to 64 empty calls drain held-back output; a filter that never reports DONE is recorded as
    // a failure instead of looping forever.
    for (int i = 0; i < 64; ++i) {
        if (call(std::string()).first == RESPONSE_FILTER_DONE) return result;
    }
    ADD_FAILURE() << "the filter never finished";
    return result;
}

// Replacements are numbered from 1 in the order found.
TEST(ResponseFilterTest, FindReplaceNumbersEveryReplacement) {
    const std::string body = "<p>" + kFind + "</p><p>" + kFind + "</p>";
    EXPECT_EQ(filterAll(new FindReplaceResponseFilter(), {body}, 4096),
              "<p>1. " + kReplace + "</p><p>2. " + kReplace + "</p>");
}

TEST(ResponseFilterTest, FindReplaceAcrossChunksAndPartialMatches) {
    const struct {
        std::vector<std::string> chunks;
        std::string expected;
    } cases[] = {
        // The marker split after its first 10 bytes is still replaced.
        {{"a" + kFind.substr(0, 10), kFind.substr(10) + "b"}, "a1. " + kReplace + "b"},
        // One byte short of the marker, then another byte: unchanged.
        {{"REPLACE_THIS_STRINX"}, "REPLACE_THIS_STRINX"},
        // The second R breaks the match and is not retried as a new start.
        {{"R" + kFind}, "R" + kFind},
        {{"x" + kFind + kFind.substr(0, 7) + "y" + kFind}, "x1. " + kReplace + "REPLACEy2. " + kReplace},
        {{"R", "EPLACE", "_THIS_", "STRING", "!"}, "1. " + kReplace + "!"},
        {{""}, ""},
    };
    // Failures are labelled with the first chunk of the case.
    for (const auto& c : cases) {
        EXPECT_EQ(filterAll(new FindReplaceResponseFilter(), c.chunks, 4096), c.expected) << c.chunks[0];
    }
}

// The first chunk ends inside a partial match, so the filter asks for more data. The call whose
// input completes the marker reports DONE, and at least one empty call follows.
TEST(ResponseFilterTest, FindReplaceStatusWaitsWhileAMatchIsPending) {
    std::vector<cef_response_filter_status_t> statuses;
    filterAll(new FindReplaceResponseFilter(), {"a" + kFind.substr(0, 10), kFind.substr(10)}, 4096,
              &statuses);
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses[0], RESPONSE_FILTER_NEED_MORE_DATA);
    EXPECT_EQ(statuses[1], RESPONSE_FILTER_DONE);
}

// When the response ends inside a partial match, the held bytes are written out unchanged.
TEST(ResponseFilterTest, ResponseEndingInsideAPartialMatchKeepsItsBytes) {
    EXPECT_EQ(filterAll(new FindReplaceResponseFilter(), {"tail REPLACE_TH"}, 4096), "tail REPLACE_TH");
}

// With an 8-byte output, all input is consumed at once and "ab1. Thi" is written; the rest of the
// replacement and "cd" are held back.
TEST(ResponseFilterTest, SmallOutputBufferKeepsTheRestForTheNextCall) {
    CefRefPtr<FindReplaceResponseFilter> filter = new FindReplaceResponseFilter();
    ASSERT_TRUE(filter->InitFilter());
    std::string in = "ab" + kFind + "cd";
    char out[8];
    size_t read = 0, written = 0;
    filter->Filter(&in[0], in.size(), read, out, sizeof(out), written);
    EXPECT_EQ(read, in.size());  // the whole input is always consumed
    ASSERT_EQ(written, sizeof(out));
    EXPECT_EQ(std::string(out, written), "ab1. Thi");

    // The held-back text comes first, before new input.
    std::string more = "ef";
    std::string all(out, written);
    // The next call writes 8 held bytes ("s is the") and queues "ef" after "cd"; the final drain
    // yields " replaced string!cdef".
    filter->Filter(&more[0], more.size(), read, out, sizeof(out), written);
    all.append(out, written);
    EXPECT_EQ(all, "ab1. This is the");
    all += filterAll(filter.get(), {}, 64);
    EXPECT_EQ(all, "ab1. " + kReplace + "cdef");
}

// With 64-byte output over 1003 bytes, filterAll re-feeds the unread rest until all is copied.
// Called directly, the filter reads only the 4 bytes that fit and still reports DONE.
TEST(ResponseFilterTest, PassThroughCopiesAndLeavesUnreadInputForTheNextCall) {
    const std::string body(1000, 'z');
    EXPECT_EQ(filterAll(new PassThruResponseFilter(), {body + "end"}, 64), body + "end");

    CefRefPtr<PassThruResponseFilter> filter = new PassThruResponseFilter();
    std::string in = "0123456789";
    char out[4];
    size_t read = 0, written = 0;
    EXPECT_EQ(filter->Filter(&in[0], in.size(), read, out, sizeof(out), written), RESPONSE_FILTER_DONE);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(std::string(out, written), "0123");
}

// CefRunResponseFilter drives a filter over the whole body; with each pair of size arguments the
// result must match what filterAll produces.
TEST(ResponseFilterTest, EngineRunOverTheFilters) {
    std::string filtered;
    const std::string body = "x" + kFind + "y" + kFind;
    ASSERT_TRUE(CefRunResponseFilter(new FindReplaceResponseFilter(), body, 7, 16, filtered));
    EXPECT_EQ(filtered, "x1. " + kReplace + "y2. " + kReplace);
    ASSERT_TRUE(CefRunResponseFilter(new PassThruResponseFilter(), body, 16, 5, filtered));
    EXPECT_EQ(filtered, body);
}

// The program name is prepended so every given item is parsed as a switch.
CefRefPtr<CefCommandLine> switches(std::vector<const char*> argv) {
    argv.insert(argv.begin(), "quillon");
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    line->InitFromArgv(static_cast<int>(argv.size()), argv.data());
    return line;
}

// Filters are told apart by their dynamic type.
bool isFindReplace(CefRefPtr<CefResponseFilter> filter) {
    return dynamic_cast<FindReplaceResponseFilter*>(filter.get()) != nullptr;
}
bool isPassThru(CefRefPtr<CefResponseFilter> filter) {
    return dynamic_cast<PassThruResponseFilter*>(filter.get()) != nullptr;
}

// Without a switch, only the response_filter page gets find-replace, on any host, and a null
// command line is accepted. An empty --filter-url gives every URL pass-through, yet that page
// still gets find-replace. A non-empty value matches as a case-sensitive prefix, so "EXAMPLE"
// fails.
TEST(ResponseFilterTest, ChoiceByPageAndSwitch) {
    CefRefPtr<CefCommandLine> none = switches({});
    EXPECT_TRUE(isFindReplace(ChooseResponseFilter("http://tests/response_filter.html", none)));
    EXPECT_TRUE(isFindReplace(ChooseResponseFilter("http://localhost:81/response_filter", nullptr)));
    EXPECT_FALSE(ChooseResponseFilter("http://tests/other_tests.html", none));
    EXPECT_FALSE(ChooseResponseFilter("https://example.com/", nullptr));

    CefRefPtr<CefCommandLine> every = switches({"--filter-url="});
    EXPECT_TRUE(isPassThru(ChooseResponseFilter("https://example.com/", every)));
    EXPECT_TRUE(isFindReplace(ChooseResponseFilter("http://tests/response_filter.html", every)));

    CefRefPtr<CefCommandLine> prefix = switches({"--filter-url=https://example.com/a"});
    EXPECT_TRUE(isPassThru(ChooseResponseFilter("https://example.com/abc", prefix)));
    EXPECT_FALSE(ChooseResponseFilter("https://example.com/b", prefix));
    EXPECT_FALSE(ChooseResponseFilter("https://EXAMPLE.com/abc", prefix));
}

// The filter choice here reads the command line given to CefInitialize. A null request gives no
// filter. Results are kept and checked only after CefShutdown, so a failure cannot skip the
// shutdown.
TEST(ResponseFilterTestThreads, ClientHandlerEntryReadsTheEngineCommandLine) {
    char program[] = "quillon";
    char filter[] = "--filter-url=http://filtered/";
    char* argv[] = {program, filter};
    ASSERT_TRUE(CefInitialize(CefMainArgs(2, argv), CefSettings(), nullptr, nullptr));
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL("http://filtered/page");
    const bool filtered = isPassThru(
        client::response_filter_test::GetResourceResponseFilter(nullptr, nullptr, request, nullptr));
    request->SetURL("http://other/page");
    const bool other =
        !client::response_filter_test::GetResourceResponseFilter(nullptr, nullptr, request, nullptr);
    const bool nullRequest =
        !client::response_filter_test::GetResourceResponseFilter(nullptr, nullptr, nullptr, nullptr);
    CefShutdown();
    EXPECT_TRUE(filtered);
    EXPECT_TRUE(other);
    EXPECT_TRUE(nullRequest);
}

}  // namespace

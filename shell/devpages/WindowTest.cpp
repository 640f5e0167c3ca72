/*
 * Handles the window test page's queries. It parses a position message's four numbers with
 * ReadPositionNumbers, or matches a minimize, maximize or restore message exactly, and hands the
 * action to the Mac window runner it owns. Every query from a test page frame is answered with an
 * empty success, whatever it asked for.
 */
#include "shell/devpages/WindowTest.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <memory>

#include "shell/devpages/TestRunner.h"
#include "shell/devpages/WindowTestRunnerMac.h"

namespace client {
namespace window_test {

namespace {

const char kTestUrlPath[] = "/window";
const char kMessagePositionName[] = "WindowTest.Position";
const char kMessageMinimizeName[] = "WindowTest.Minimize";
const char kMessageMaximizeName[] = "WindowTest.Maximize";
const char kMessageRestoreName[] = "WindowTest.Restore";

class Handler : public CefMessageRouterBrowserSide::Handler {
public:
    Handler() : runner_(new WindowTestRunnerMac()) {}

    bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t /*query_id*/,
                 const CefString& request, bool /*persistent*/,
                 CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) override {
        if (!frame || !test_runner::IsTestURL(frame->GetURL(), kTestUrlPath)) return false;

        const std::string& message = request.ToString();
        // This length belongs to the position name only. The other three messages are compared in
        // full.
        const size_t name_length = sizeof(kMessagePositionName) - 1;
        if (message.compare(0, name_length, kMessagePositionName) == 0) {
            // The name and one separator, then the numbers. A fifth number is
            // read only to tell four from more.
            const std::string arguments =
                message.size() > name_length + 1 ? message.substr(name_length + 1) : "";
            // Asking for up to five numbers tells an exact four from more. "10,20,300,400" gives
            // four and moves the window, while "10,20,300,400,5" gives five and "10,20,300" gives
            // three, and both do nothing.
            const std::vector<int> numbers = ReadPositionNumbers(arguments, 5);
            if (numbers.size() == 4) runner_->SetPos(browser, numbers[0], numbers[1], numbers[2], numbers[3]);
        } else if (message == kMessageMinimizeName) {
            // The runner looks up the browser's window itself and does nothing when there is none.
            runner_->Minimize(browser);
        } else if (message == kMessageMaximizeName) {
            runner_->Maximize(browser);
        } else if (message == kMessageRestoreName) {
            runner_->Restore(browser);
        }

        // Unknown or malformed messages still succeed, so the page never sees an error from here.
        callback->Success("");
        return true;
    }

private:
    // The handler owns the runner for its whole life.
    const std::unique_ptr<WindowTestRunner> runner_;
};

}  // namespace

void CreateMessageHandlers(std::set<CefMessageRouterBrowserSide::Handler*>& handlers) {
    handlers.insert(new Handler());
}

// Numbers may be separated by one comma, by white space, or by both, so "1, 2 3,4" gives 1, 2, 3,
// 4. Reading ends at the first text that is not an integer, so "1,,2" gives only 1.
std::vector<int> ReadPositionNumbers(const std::string& text, size_t limit) {
    std::vector<int> numbers;
    size_t at = 0;
    while (numbers.size() < limit) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        bool negative = false;
        // A single sign is allowed. "+-5" and "- 5" stop reading because no digit follows the
        // sign.
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
        // An empty or exhausted text also ends here, so "" gives no numbers.
        if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) break;

        // Accumulated with a ceiling just past an int's range, so no digit
        // count can overflow.
        const int64_t ceiling = int64_t{std::numeric_limits<int>::max()} + 1;
        int64_t value = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            value = value * 10 + (text[at++] - '0');
            // The ceiling is INT_MAX + 1 so that "-2147483648" negates to exactly INT_MIN, while
            // "99999999999" is held at the ceiling and then clamped to INT_MAX.
            if (value > ceiling) value = ceiling;
        }
        if (negative) value = -value;
        if (value > std::numeric_limits<int>::max()) value = std::numeric_limits<int>::max();
        if (value < std::numeric_limits<int>::min()) value = std::numeric_limits<int>::min();
        numbers.push_back(static_cast<int>(value));

        // Only one comma is skipped. White space before the next number is skipped at the top of
        // the loop.
        if (at < text.size() && text[at] == ',') ++at;
    }
    return numbers;
}

}  // namespace window_test
}  // namespace client

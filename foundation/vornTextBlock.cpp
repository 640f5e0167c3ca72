#include "foundation/vornTextBlock.h"

#include <charconv>

#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"

namespace {
// Short texts of plain printable ASCII without quote or backslash are what the
// escaper would copy unchanged; they skip it.
constexpr size_t kPlainCheckLimit = 64;

bool plainForJson(const std::string& text) {
    if (text.size() > kPlainCheckLimit) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') return false;
    return true;
}
}  // namespace

void vornTextBlock::escaped(const std::string& text) {
    if (plainForJson(text)) {
        put(text.data(), text.size());
        return;
    }
    flush();
    vornJSONEscapeAppend(target, text);
}

void vornTextBlock::ltp(double price) {
    commit(WriteLtp(room(kLtpTextRoom), price));
}

void vornTextBlock::betSize(double value) {
    commit(WriteBetSize(room(kMoneyTextRoom), value));
}

void vornTextBlock::betMoney(double value) {
    commit(WriteBetMoney(room(kMoneyTextRoom), value));
}

void vornTextBlock::ladderMoney(double value) {
    commit(WriteLadderMoney(room(kMoneyTextRoom), value));
}

void vornTextBlock::integer(long long value) {
    char* at = room(24);
    commit(std::to_chars(at, at + 24, value).ptr);
}

#include "trading/tools/QLNTickOffset.h"

#include "trading/tools/QLNToolRecordText.h"

namespace {

qln_tools::OffsetFields fieldsOf(const QLNTickOffset& record) {
    qln_tools::OffsetFields f;
    f.active = record.active();
    f.type = record.type();
    f.ticks = record.ticks();
    f.percent = record.percent();
    f.ticksorpercent = record.ticksorpercent();
    return f;
}

}  // namespace

double QLNTickOffset::triggerPriceFromOriginalPrice(double price, const std::string& side) const {
    return qln_tools::offsetPrice(fieldsOf(*this), price, side);
}

std::string QLNTickOffset::asJson(bool forced) const {
    return qln_tools::offsetJson(fieldsOf(*this), forced, "T.O.", false);
}

bool QLNTickOffset::fromJson(vornXMLNodeIterator& it) {
    qln_tools::OffsetFields f;
    int known = qln_tools::readOffset(f, it);
    active_ = f.active;
    type_ = f.type;
    ticks_ = f.ticks;
    percent_ = f.percent;
    ticksorpercent_ = f.ticksorpercent;
    return known == 5;
}

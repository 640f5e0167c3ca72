#include "trading/tools/QLNStopLoss.h"

#include "trading/tools/QLNToolRecordText.h"

namespace {

qln_tools::OffsetFields fieldsOf(const QLNStopLoss& record) {
    qln_tools::OffsetFields f;
    f.active = record.active();
    f.type = record.type();
    f.ticks = record.ticks();
    f.percent = record.percent();
    f.ticksorpercent = record.ticksorpercent();
    return f;
}

}  // namespace

double QLNStopLoss::triggerPriceFromOriginalPrice(double price, const std::string& side) const {
    return qln_tools::offsetPrice(fieldsOf(*this), price, side);
}

bool QLNStopLoss::triggerConditionMet(double originalPrice, double currentPrice,
                                      const std::string& side) const {
    double stop = triggerPriceFromOriginalPrice(originalPrice, side);
    return side == "back" ? currentPrice >= stop : currentPrice <= stop;
}

std::string QLNStopLoss::asJson(bool forced) const {
    return qln_tools::offsetJson(fieldsOf(*this), forced, "S.L.", true);
}

bool QLNStopLoss::fromJson(vornXMLNodeIterator& it) {
    qln_tools::OffsetFields f;
    int known = qln_tools::readOffset(f, it);
    active_ = f.active;
    type_ = f.type;
    ticks_ = f.ticks;
    percent_ = f.percent;
    ticksorpercent_ = f.ticksorpercent;
    return known == 5;
}

// BetfairMarketBook: filling the book and its runners from one market
// catalogue element (listMarketCatalogue). The market object's loader makes
// the call and reports failures; this part reads the element.
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "exchange/model/BetfairEvent.h"
#include "foundation/vornDate.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLNode.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"

namespace {

// The handicap line of an Asian-handicap runner name: "%.3f" without trailing
// zeros (one decimal kept), "0.0" written as "-0", and "+" before a positive.
std::string handicapSuffix(double handicap) {
    char buffer[64];
    // The loop trims zeros but stops with one digit after the point. For 0.25, "0.250" becomes
    // "0.25" and the result is " +0.25"; 2 gives " +2.0"; -1.5 gives " -1.5"; 0 goes from "0.0" to
    // "-0", so the result is " -0".
    std::snprintf(buffer, sizeof buffer, "%.3f", handicap);
    std::string text = buffer;
    while (text.size() > 3 && text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
    if (text == "0.0") text = "-0";
    std::string suffix = " ";
    if (text.empty() || text[0] != '-') suffix += "+";
    return suffix + text;
}

// Handicaps of the element's runners by selection id, read from the reply
// itself: the catalogue record keeps whole numbers only, and the handicap line
// of an Asian-handicap runner needs the quarter and half points.
std::map<std::string, double> runnerHandicaps(vornXMLNode* element) {
    std::map<std::string, double> handicaps;
    // Each member named "runners" is read as one runner object. An entry is kept only when its id
    // is not empty and its handicap is finite; a later entry with the same id overwrites an
    // earlier one.
    for (vornXMLNodeIterator it(element); it.cell; it++) {
        if (it.first().compare("runners") != 0) continue;
        vornXMLNode* runner = it.second();
        std::string id = runner->find("selectionId")->getValue();
        double handicap = 0;
        if (!id.empty() && runner->find("handicap")->getValue(handicap) && std::isfinite(handicap))
            handicaps[id] = handicap;
    }
    return handicaps;
}

bool hasMember(vornXMLNode* element, const char* name) {
    for (vornXMLNodeIterator it(element); it.cell; it++)
        if (it.first().compare(name) == 0) return true;
    return false;
}

// The text of the element's first member named `name`; empty when there is none.
std::string memberText(vornXMLNode* element, const char* name) {
    std::string text;
    for (vornXMLNodeIterator it(element); it.cell; it++) {
        if (it.first().compare(name) != 0) continue;
        it.second()->getValue(text);
        break;
    }
    return text;
}

// Whether a selection id is listed on more than one runner (several handicap lines).
bool repeatsASelection(const std::vector<BetfairEventSelection>& selections) {
    // insert reports false in .second for an id that is already in the set, which is the first
    // repeat.
    std::set<std::string> ids;
    for (const BetfairEventSelection& selection : selections)
        if (!ids.insert(selection.selectionId).second) return true;
    return false;
}

std::string notNull(const std::string& value) {
    // The literal text "null" becomes an empty text; any other value is kept as it is.
    return value == "null" ? std::string() : value;
}

}  // namespace

// Returns -4 when there is no element, when it has none of marketId, runners and marketName, or
// when the record does not parse. Returns -6 when there is no runners member, kSeveralLines when a
// selection id repeats, and 0 once the runners are updated.
int BetfairMarketBook::fromJsonCatalogue(vornXMLNode* element, const std::string& marketIdText) {
    if (element == nullptr || element->notFound()) return -4;
    BetfairEvent record;
    // A catalogue element is an object: an element without members (a bare
    // value, an empty object) is no record.
    if (!hasMember(element, "marketId") && !hasMember(element, "runners") &&
        !hasMember(element, "marketName"))
        return -4;
    if (!record.fromJSON(element, false)) return -4;

    // runnersLock is taken and released by hand, so every return after this point must unlock it
    // first, including any new one.
    runnersLock.lock();
    marketId = marketIdText;
    parentEventId = record.getParentEventId();
    eventTypeId = record.getEventTypeId();
    bspMarket = record.isBspMarket();
    const std::string start = record.getDate();
    // A start text longer than 15 characters is converted from GMT to local time; a shorter one is
    // kept as it stands.
    marketTime = start.size() > 15 ? GmtToLocalYYYYMMDDTHHMMSS(start) : start;
    marketStartTime = memberText(element, "marketStartTime");
    inPlayStart.clear();
    countryCode = record.getCountryCode();
    marketRules = record.getRules();

    const std::string name = record.getEventName();
    const std::string eventName = record.getParentEventName();
    const std::string venueName = record.getVenue();
    // For event types other than "7" and "4339", the name is the market name plus the event name;
    // otherwise, or when the event name is empty, it is the market name plus the venue. When the
    // market name is empty, marketName keeps its old value.
    if (eventTypeId != "7" && eventTypeId != "4339" && !name.empty() && !eventName.empty())
        marketName = name + " " + eventName;
    else if (!name.empty() && !venueName.empty())
        marketName = name + " " + venueName;
    else if (!name.empty())
        marketName = name;
    turnInPlayEnabled = record.isTurnInPlayEnabled();

    // The market fields above have already been written by the time -6 is returned; the runners
    // are left untouched.
    if (!hasMember(element, "runners")) {
        runnersLock.unlock();
        return -6;
    }

    const std::vector<BetfairEventSelection>& selections = record.getSelections();
    // This return comes before any runner is created or changed.
    if (repeatsASelection(selections)) {
        runnersLock.unlock();
        return kSeveralLines;
    }
    const std::map<std::string, double> handicaps = runnerHandicaps(element);
    const std::string bettingTypeText = record.getBettingType();
    const bool asianHandicap =
        bettingTypeText == "ASIAN_HANDICAP_DOUBLE_LINE" || bettingTypeText == "ASIAN_HANDICAP_SINGLE_LINE";
    for (const BetfairEventSelection& selection : selections) {
        // runnerFromId takes runnersLock again, which the recursive mutex allows.
        RunnerRef runner = runnerFromId(selection.selectionId);
        if (!runner) {
            // Once kMaxRunners is reached, the remaining selections are skipped and the call still
            // returns 0.
            if (runners.size() >= kMaxRunners) break;
            runner = BetfairRunner::create(closeBook);
            runners.push_back(runner);
        }
        auto exact = handicaps.find(selection.selectionId);
        // The exact handicap from the reply is used ahead of the record's whole-number one.
        const double handicap = exact != handicaps.end() ? exact->second : selection.handicap;
        runner->selectionId(selection.selectionId);
        runner->handicap = handicap;
        runner->name = selection.runnerName;
        runner->sortPriority = selection.sortPriority;
        runner->runnerCount = static_cast<int32_t>(selections.size());
        if (asianHandicap) runner->name += handicapSuffix(handicap);
        {
            std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
            // The handicap suffix is already in the name here. For example, name "A", selection
            // "5", market name "M" and market id "1.2" give "A (selection 5) in M (market 1.2)".
            runner->betPlace = (runner->name.empty() ? std::string() : runner->name + " ") + "(selection " +
                               selection.selectionId + ")" +
                               (marketName.empty() ? std::string() : " in " + marketName) + " (market " +
                               marketIdText + ")";
        }
        runner->metadata = selection.metadata;
        applyRunnerMetadata(*runner, selection.metadata);
    }
    runnersLock.unlock();
    return 0;
}

// Each key sets its field only when the key is present, so a key that is missing leaves the
// runner's earlier value. The flag turns a "null" value into an empty text.
void BetfairMarketBook::applyRunnerMetadata(BetfairRunner& runner,
                                            const std::map<std::string, std::string>& metadata) {
    auto value = [&](const char* key, std::string& field, bool nullIsEmpty) {
        auto entry = metadata.find(key);
        if (entry == metadata.end()) return;
        field = nullIsEmpty ? notNull(entry->second) : entry->second;
    };

    auto colours = metadata.find("COLOURS_FILENAME");
    // A silk is set only for a non-empty file name and country code GB, IE or AU.
    if (colours != metadata.end() && !colours->second.empty() &&
        (countryCode == "GB" || countryCode == "IE" || countryCode == "AU"))
        runner.silkUrl = colours->second;
    value("TRAINER_NAME", runner.trainerName, false);

    // For example, AGE "5", WEIGHT_VALUE "140" and WEIGHT_UNITS "lb" give "5 years / 140lb";
    // without AGE the result is "140lb". The weight is added only when both value and units are
    // present, and an empty result leaves ageWeight as it was.
    std::string ageWeight;
    auto age = metadata.find("AGE");
    if (age != metadata.end()) ageWeight = age->second;
    if (!ageWeight.empty()) ageWeight += " years";
    auto weightValue = metadata.find("WEIGHT_VALUE");
    auto weightUnits = metadata.find("WEIGHT_UNITS");
    if (weightValue != metadata.end() && weightUnits != metadata.end()) {
        if (!ageWeight.empty()) ageWeight += " / ";
        ageWeight += weightValue->second + weightUnits->second;
    }
    if (!ageWeight.empty()) runner.ageWeight = ageWeight;

    value("FORM", runner.form, false);
    value("WEARING", runner.wearing, false);
    value("OWNER_NAME", runner.owner, true);
    value("JOCKEY_NAME", runner.jockey, true);
    value("COLOUR_TYPE", runner.colorType, false);
    value("SEX_TYPE", runner.sexType, false);
    value("BRED", runner.bred, false);
    value("DAYS_SINCE_LAST_RUN", runner.daysSinceLastRun, false);
    value("JOCKEY_CLAIM", runner.jockeyClaim, true);
    value("CLOTH_NUMBER", runner.saddleCloth, true);
    value("STALL_DRAW", runner.stallDraw, true);
    value("FORECASTPRICE_NUMERATOR", runner.forecastPriceNumerator, false);
    value("OFFICIAL_RATING", runner.officialRating, false);
    value("SIRE_BRED", runner.sireBred, false);
    value("SIRE_NAME", runner.sireName, false);
    value("SIRE_YEAR_BORN", runner.sireYearBorn, false);
    value("DAM_BRED", runner.damBred, false);
    value("DAM_NAME", runner.damName, false);
    value("DAM_YEAR_BORN", runner.damYearBorn, false);
    value("DAMSIRE_BRED", runner.damSireBred, false);
    value("DAMSIRE_NAME", runner.damSireName, false);
    value("DAMSIRE_YEAR_BORN", runner.damSireYearBorn, false);
}

// The settings as the pages' JSON ("defaults/get") and the pages' JSON applied
// back to them ("defaults/set").
#include <array>

#include "exchange/client/BetfairExchangeSeam.h"
#include "foundation/vornJSONCheck.h"
#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/tools/QLNFillOrKill.h"
#include "trading/tools/QLNSettings.h"
#include "trading/tools/QLNStopEntry.h"
#include "trading/tools/QLNStopLoss.h"
#include "trading/tools/QLNTickOffset.h"
#include "trading/tools/QLNToolRecordText.h"

namespace {

using qln_tools::quoted;

// JSON member name and settings-file key of the plain members, in the order of
// the settings object.
struct PlainMember {
    const char* name;
    const char* key;
};
const PlainMember kPlainMembers[] = {
    {"staketype", "staketype"},
    {"nosounds", "nosounds"},
    {"showbetsp", "showbetsp"},
    {"showoptihedge", "showoptihedge"},
    {"includevirtualmoney", "includevirtualmoney"},
    {"showltpvolumebracket", "showltpvolumebracket"},
    {"supertoolset", "supertoolset"},
    {"defaultview", "defaultview"},
    {"hidetvladder", "hidetvladder"},
    {"oneclickalwayson", "1clickalwayson"},
    {"toalwayson", "toalwayson"},
    {"fkalwayson", "fkalwayson"},
    {"ltporbspmenu", "ltporbspmenu"},
};

const char* const kBackLayFields[] = {"price", "minprice", "maxprice", "pricetype", "amount"};

bool isFlagMember(const std::string& name) {
    for (const char* flag :
         {"nosounds", "showbetsp", "showoptihedge", "showltpvolumebracket", "includevirtualmoney",
          "hidetvladder", "oneclickalwayson", "toalwayson", "fkalwayson"})
        if (name == flag) return true;
    return false;
}

// A member's text, or the empty text when it has none (an object, an array).
std::string textOf(const vornXMLNode* node) {
    std::string text;
    if (node != nullptr) node->getValue(text);
    return text;
}

template <typename Record>
Record offsetRecord(const std::string& letter, const std::string& ticks, const std::string& percent,
                    const std::string& hedge) {
    Record record;
    record.ticksorpercent(letter);
    record.ticks(AsInt(ticks));
    record.percent(qln_tools::truncatedInt(AsDouble(percent)));
    record.type(hedge);
    return record;
}

}  // namespace

std::string QLNSettings::currentAccountIdentifier() {
    // The current client only: asking for the settings must not create one.
    std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current();
    return client ? client->getAccountId() : std::string();
}

std::string QLNSettings::asJsonStakeset(int set) const {
    const std::vector<std::string>& list = stakeSet(set);
    std::string out = "[ ";
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ", ";
        out += quoted(list[i]);
    }
    out += " ]";
    return out;
}

std::string QLNSettings::asJsonStakesets() const {
    std::string out = "{ ";
    for (int set = 1; set <= 5; ++set) {
        if (set > 1) out += ", ";
        out += "\"set" + std::to_string(set) + "\": " + asJsonStakeset(set);
    }
    out += " }";
    return out;
}

std::string QLNSettings::asJsonBackLay() const {
    std::string out = "{ ";
    for (const char* side : {"back", "lay"}) {
        if (side[0] == 'l') out += ", ";
        out += "\"" + std::string(side) + "\": { ";
        bool first = true;
        for (const char* field : kBackLayFields) {
            if (!first) out += ", ";
            first = false;
            out += "\"" + std::string(field) + "\": " + quoted(value(std::string(side) + "any" + field));
        }
        out += " }";
    }
    out += " }";
    return out;
}

std::string QLNSettings::asJsonTickOffset() const {
    return offsetRecord<QLNTickOffset>(value("toticksorpercent"), value("toticks"), value("topercent"),
                                       value("tohedge"))
        .asJson(true);
}

std::string QLNSettings::asJsonStopLoss() const {
    return offsetRecord<QLNStopLoss>(value("slticksorpercent"), value("slticks"), value("slpercent"),
                                     value("slhedge"))
        .asJson(true);
}

std::string QLNSettings::asJsonFillKill() const {
    QLNFillOrKill record;
    record.seconds(AsInt(value("fkseconds")));
    return record.asJson(true);
}

std::string QLNSettings::asJsonStopEntry() const {
    QLNStopEntry record;
    record.threshold(AsDouble(value("sethreshold")));
    record.maxprice(AsDouble(value("seprice")));
    record.size(AsDouble(value("seamount")));
    record.bettype(value("seside"));
    record.comparison(value("secomparison"));
    return record.asJson();
}

std::string QLNSettings::asJsonPlainMembers() const {
    std::string out;
    for (const PlainMember& member : kPlainMembers)
        out += ", \"" + std::string(member.name) + "\": " + quoted(value(member.key));
    return out;
}

std::string QLNSettings::settings(bool wrapped) {
    if (!loaded) loadSettings(currentAccountIdentifier(), setName_);
    std::string object = "{ \"stakesets\": " + asJsonStakesets();
    object += ", \"backLayAny\": " + asJsonBackLay();
    object += ", \"tickOffset\": " + asJsonTickOffset();
    object += ", \"stopLoss\": " + asJsonStopLoss();
    object += ", \"fillKill\": " + asJsonFillKill();
    object += ", \"stopEntry\": " + asJsonStopEntry();
    object += asJsonPlainMembers();
    // The tools document goes in as JSON when it is JSON; any other text (a
    // damaged tools file) as a string, so that the reply stays valid JSON.
    object += ", \"stools\":";
    object += vornJSONCheck::isValue(toolsDocument_) ? toolsDocument_ : quoted(toolsDocument_);
    object += " }";
    if (wrapped) return "{ \"settings\": " + object + " }";
    return " \"settings\": " + object + " ";
}

namespace {

// The stake sets the pages' "stakesets" object gives whole: for each of sets 1
// to 5, its five stakes when its array holds exactly five (other sets empty).
std::array<std::vector<std::string>, 5> wholeStakesets(vornXMLNodeIterator& it) {
    std::array<std::vector<std::string>, 5> collected;
    for (; it.cell != nullptr; it++) {
        const vornQuickString& name = it.first();
        for (int set = 0; set < 5; ++set) {
            const std::string setName = "set" + std::to_string(set + 1);
            if (name.compare(setName.c_str()) == 0) collected[static_cast<size_t>(set)].push_back(textOf(it.second()));
        }
    }
    for (std::vector<std::string>& set : collected)
        if (set.size() != 5) set.clear();
    return collected;
}

// Why the settings JSON cannot be applied; empty when it can: a stake set
// holds a stake that is not one a bet takes (isSavedStake).
std::string applyProblem(vornXMLNode* root) {
    for (vornXMLNodeIterator it(root); it.cell != nullptr; it++) {
        if (it.first().compare("stakesets") != 0 || it.second() == nullptr) continue;
        vornXMLNodeIterator inner(it.second());
        const std::array<std::vector<std::string>, 5> sets = wholeStakesets(inner);
        for (size_t set = 0; set < sets.size(); ++set)
            for (const std::string& stake : sets[set])
                if (!QLNSettings::isSavedStake(stake))
                    return "stake set " + std::to_string(set + 1) + " holds \"" + stake +
                           "\", not a stake from 0.01 to 999.99 in pence";
    }
    return "";
}

}  // namespace

bool QLNSettings::isStake(const std::string& text) {
    const double stake = AsDouble(text);
    return stake >= 0.01 && stake < 1000;
}

bool QLNSettings::isSavedStake(const std::string& text) {
    double stake = 0;
    const size_t point = text.find('.');
    const bool pence = point == std::string::npos || text.size() - point - 1 <= 2;
    return vornReadDecimal(text, stake) && pence && isStake(text);
}

void QLNSettings::fromJsonStakesets(vornXMLNodeIterator& it) {
    const std::array<std::vector<std::string>, 5> sets = wholeStakesets(it);
    for (size_t set = 0; set < sets.size(); ++set)
        if (!sets[set].empty()) stakesets[set] = sets[set];
}

void QLNSettings::fromJsonBackLay(vornXMLNodeIterator& it) {
    for (; it.cell != nullptr; it++) {
        std::string side;
        if (it.first().compare("back") == 0) {
            side = "back";
        } else if (it.first().compare("lay") == 0) {
            side = "lay";
        } else {
            continue;
        }
        for (vornXMLNodeIterator member(it.second()); member.cell != nullptr; member++) {
            for (const char* field : kBackLayFields) {
                if (member.first().compare(field) == 0)
                    setValue(side + "any" + field, textOf(member.second()));
            }
        }
    }
}

void QLNSettings::fromJsonTickOffset(vornXMLNodeIterator& it) {
    QLNTickOffset record;
    record.fromJson(it);
    setValue("toticksorpercent", record.ticksorpercent());
    setValue("toticks", AsString(record.ticks(), 10));
    setValue("topercent", AsString(record.percent(), 10));
    setValue("tohedge", record.type());
}

void QLNSettings::fromJsonStopLoss(vornXMLNodeIterator& it) {
    QLNStopLoss record;
    record.fromJson(it);
    setValue("slticksorpercent", record.ticksorpercent());
    setValue("slticks", AsString(record.ticks(), 10));
    setValue("slpercent", AsString(record.percent(), 10));
    setValue("slhedge", record.type());
}

void QLNSettings::fromJsonStopEntry(vornXMLNodeIterator& it) {
    QLNStopEntry record;
    record.fromJson(it);
    setValue("sethreshold", AsLtp(record.threshold()));
    setValue("seprice", AsLtp(record.maxprice()));
    setValue("seamount", AsBetSize(record.size()));
    setValue("seside", record.bettype());
    setValue("secomparison", record.comparison());
}

bool QLNSettings::applyPlainMember(const std::string& name, const std::string& text) {
    if (name == "staketype") return setValue("staketype", text == "S" || text == "L" ? text : "S");
    if (isFlagMember(name)) {
        const std::string key = name == "oneclickalwayson" ? "1clickalwayson" : name;
        return setValue(key, text == "true" || text == "false" ? text : "false");
    }
    if (name == "supertoolset") return setValue("supertoolset", text.empty() ? "none" : text);
    if (name == "defaultview") return setValue("defaultview", text.empty() ? "grid" : text);
    if (name == "ltporbspmenu")
        return setValue("ltporbspmenu", text == "ltp" || text == "bsp" ? text : "ltp");
    return false;
}

bool QLNSettings::settings(const std::string& json, const std::string& name) {
    // What the files hold: current again after a save that fails.
    const std::string savedName = setName_;
    const auto savedStakes = stakesets;
    const std::vector<std::string> savedValues = values;
    const std::string savedTools = toolsDocument_;
    vornXMLDoc document(json.c_str());
    // Checked whole before anything changes: what the file would refuse on the
    // next load is not saved now.
    const std::string problem = applyProblem(document.root);
    if (!problem.empty()) {
        saveError_ = problem;
        return false;
    }
    for (vornXMLNodeIterator it(document.root); it.cell != nullptr; it++) {
        const vornQuickString& member = it.first();
        vornXMLNode* node = it.second();
        if (node == nullptr) continue;
        vornXMLNodeIterator inner(node);
        if (member.compare("stakesets") == 0) {
            fromJsonStakesets(inner);
        } else if (member.compare("backLayAny") == 0) {
            fromJsonBackLay(inner);
        } else if (member.compare("tickOffset") == 0) {
            fromJsonTickOffset(inner);
        } else if (member.compare("stopLoss") == 0) {
            fromJsonStopLoss(inner);
        } else if (member.compare("fillKill") == 0) {
            QLNFillOrKill record;
            record.fromJson(inner);
            setValue("fkseconds", AsString(record.seconds(), 10));
        } else if (member.compare("stopEntry") == 0) {
            fromJsonStopEntry(inner);
        } else if (member.compare("stools") == 0) {
            // Only a non-empty text replaces the tools: an object, an array, null or
            // "" from the pages must not wipe the stored document.
            std::string text;
            if (!node->isArray && node->tokenType != vornXMLNode::kTokenNull && node->getValue(text) &&
                !text.empty())
                toolsDocument_ = text;
        } else {
            applyPlainMember(member.AsString(), textOf(node));
        }
    }
    setName_ = name;
    if (!saveSettingsFile()) {
        setName_ = savedName;
        stakesets = savedStakes;
        values = savedValues;
        toolsDocument_ = savedTools;
        return false;
    }
    if (!saveToolsFile()) {
        toolsDocument_ = savedTools;
        return false;
    }
    return true;
}

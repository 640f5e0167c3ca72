// The exchange client's calls to the publisher's cloud service: cloud login,
// version verdict and incident reports, filed under the account identifier.
#include "exchange/client/BetfairNG.h"
#include "exchange/client/QLNProvisioningManager.h"

int BetfairNG::qlclogin() {
    return cloud.login();
}

bool BetfairNG::isValidVersion(std::string& current, std::string& latest) {
    return cloud.isValidVersion(current, latest);
}

int BetfairNG::qlcnotifyincident(const std::string& code) {
    return cloud.notifyIncident(getAccountId(), code);
}

void BetfairNG::notifyIncident(const std::string& code) {
    if (getAccountId().empty()) return;
    if (!QLNProvisioningManager::instance()->isIncidentCode(code)) return;
    qlcnotifyincident(code);
}

/*
 * Holds the fixed table of incident codes and their descriptions, and hands reports on to the
 * current exchange client.
 */
#include "exchange/client/QLNProvisioningManager.h"

#include <memory>

#include "exchange/client/BetfairNG.h"

// Never deleted, so the pointer stays usable through process exit.
QLNProvisioningManager* QLNProvisioningManager::instance() {
    // A function-local static is built once under the language's own lock.
    static QLNProvisioningManager* manager = new QLNProvisioningManager();
    return manager;
}

QLNProvisioningManager::QLNProvisioningManager()
    : incidents{
          {"_BETFAIL_", "Bet placement failure."},        {"_BETSLOW_", "Bet placement slow."},
          {"_CANCELFAIL_", "Bet cancellation failure."},  {"_CANCELSLOW_", "Bet cancellation slow."},
          {"_OPENSLOW_", "Slow opening market."},         {"_OPENFAIL_", "Failed to open market."},
          {"_MENUFAIL_", "Failed to load menus."},        {"_MARKETSTREAMFAIL_", "Market stream dropped."},
          {"_ORDERSTREAMFAIL_", "Order stream dropped."},
      } {}

// Unknown codes give an empty string rather than an error.
std::string QLNProvisioningManager::description(const std::string& code) const {
    auto found = incidents.find(code);
    return found == incidents.end() ? std::string() : found->second;
}

void QLNProvisioningManager::notifyIncident(const std::string& code) {
    // The shared pointer keeps the client alive through the call, even if another thread replaces
    // it meanwhile; with no client, nothing is sent.
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    if (client) client->notifyIncident(code);
}

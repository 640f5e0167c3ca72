// QLNProvisioningManager: the process-wide table of incident codes that may be
// reported to the publisher's cloud, each with its description (only the code
// is ever sent):
//   "_BETFAIL_", "_BETSLOW_", "_CANCELFAIL_", "_CANCELSLOW_", "_OPENSLOW_",
//   "_OPENFAIL_", "_MENUFAIL_", "_MARKETSTREAMFAIL_", "_ORDERSTREAMFAIL_".
// A code outside the table is never sent, and nothing is sent while the
// exchange client knows no account identifier.
//
// Created on first use under a process-wide lock and never destroyed; the
// table never changes, so any thread may read it.
#pragma once

#include <map>
#include <string>

class QLNProvisioningManager {
public:
    // The process-wide holder of the table. Never null.
    static QLNProvisioningManager* instance();

    QLNProvisioningManager(const QLNProvisioningManager&) = delete;
    QLNProvisioningManager& operator=(const QLNProvisioningManager&) = delete;

    // Reports `code` through the current exchange client (BetfairNG::instance)
    // when it is in the table and the client has an account identifier. The
    // report is sent synchronously on the calling thread; nothing is returned.
    void notifyIncident(const std::string& code);

    // True when `code` is exactly one of the table's codes.
    bool isIncidentCode(const std::string& code) const { return incidents.count(code) != 0; }
    // The description held with a code; empty for an unknown code.
    std::string description(const std::string& code) const;

private:
    QLNProvisioningManager();

    const std::map<std::string, std::string> incidents;
};

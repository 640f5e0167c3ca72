// Fixture of the menu, card and cloud integration tests: the exchange client's
// fixture (fake exchange over TLS, fixed clock) plus the publisher's cloud
// service account, and helpers that drive the fake's own settings: the clock its
// navigation menu is built around, its version policy and its incident record.
// Every test starts with the fake's default menu around kMenuNow, the default
// policy, no cloud tokens, no incidents and no cached version verdict.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "exchange/client/QLNCloud.h"
#include "foundation/vornClock.h"
#include "foundation/vornConfig.h"
#include "foundation/vornHTTPRequest.h"
#include "foundation/vornXMLDoc.h"
#include "integration/BetfairNGFakeTest.h"

class MenuCloudFakeTest : public BetfairNGFakeTest {
protected:
    // 2020-12-10T12:00:00Z
    static constexpr int64_t kMenuNow = 1607601600;
    static constexpr const char* kCloudEmail = "service@quillon.test";
    static constexpr const char* kMenuPath = "/exchange/betting/rest/v1/en/navigation/menu.json";
    static constexpr const char* kEventTypesPath = "/exchange/betting/rest/v1.0/listEventTypes/";
    static constexpr const char* kVersionPath = "/api/QLN/version/";

    static void SetUpTestSuite() {
        BetfairNGFakeTest::SetUpTestSuite();
        setenv(vornConfig::kCloudEmailVar, kCloudEmail, 1);
        unsetenv(vornConfig::kCloudPasswordVar);
        vornConfig::instance()->reload();
    }

    static void TearDownTestSuite() {
        unsetenv(vornConfig::kCloudEmailVar);
        unsetenv(vornConfig::kCloudPasswordVar);
        BetfairNGFakeTest::TearDownTestSuite();
    }

    void SetUp() override {
        BetfairNGFakeTest::SetUp();
        vornClock::setNow(kMenuNow);
        QLNCloud::resetVersionVerdict();
        control("/_fake/cloud/reset", "{}");
        control("/_fake/navigation",
                "{\"now\": " + std::to_string(kMenuNow) + ", \"hostile\": false, \"copies\": 1}");
        ASSERT_TRUE(fake->clear());
    }

    void TearDown() override {
        QLNCloud::resetVersionVerdict();
        BetfairNGFakeTest::TearDown();
    }

    // POSTs `json` to one of the fake's own settings paths; returns the reply's root
    // as JSON text. Recorded like any request (tests clear the record after).
    static std::string control(const std::string& path, const std::string& json, bool post = true) {
        vornHTTPRequest request;
        request.clear();
        request.addRequestHeader("Content-Type", "application/json");
        request.setJSONParameter(json);
        request.socket.setTimeout(10);
        const bool sent = request.invokeRequest(
            url("tls", "https://") + path, post ? vornHTTPRequest::METHOD_POST : vornHTTPRequest::METHOD_GET);
        EXPECT_TRUE(sent) << path << ": " << request.errorDetail;
        EXPECT_EQ(request.socket.httpStatus, 200) << path;
        return request.response.AsJSON();
    }

    // The fake cloud's incident record as (account, percent-encoded segment, code).
    struct Incident {
        std::string account, segment, code;
    };
    static std::vector<Incident> incidents() {
        vornXMLDoc document;
        const std::string text = control("/_fake/cloud/incidents", "", false);
        document.parseXMLFromCString(text.c_str(), long(text.size()));
        std::vector<Incident> all;
        for (vornXMLNodeIterator it(document.root); it.cell; it++) {
            if (it.first().compare("incidents") != 0) continue;
            vornXMLNode* entry = it.second();
            if (entry->find("code")->getValue().empty()) continue;  // an empty array's own node
            all.push_back({entry->find("account")->getValue(), entry->find("segment")->getValue(),
                           entry->find("code")->getValue()});
        }
        return all;
    }

    // The recorded requests whose path begins with `prefix`.
    static std::vector<FakeRequest> requestsUnder(const std::string& prefix) {
        std::vector<FakeRequest> found;
        for (FakeRequest& request : fake->requests()) {
            if (request.target.compare(0, prefix.size(), prefix) == 0) found.push_back(std::move(request));
        }
        return found;
    }
};

// The engine stand-in's plain objects: reference counting, requests with their
// headers and post data, responses, the scheme-handler registry, and tasks on
// the named threads in deterministic mode.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefRequest.h"
#include "platform/engine/CefResponse.h"
#include "platform/engine/CefSchemeHandlerFactory.h"
#include "platform/engine/CefTask.h"

namespace {

// The destructor bumps a shared counter, which outlives the object, so the test can see exactly
// when the last reference frees it. The destructor is private, so only the reference count can
// delete it.
class Counted : public CefBaseRefCounted {
public:
    explicit Counted(std::shared_ptr<int> deaths) : deaths_(std::move(deaths)) {}

private:
    ~Counted() override { ++*deaths_; }
    std::shared_ptr<int> deaths_;
    IMPLEMENT_REFCOUNTING(Counted);
};

// `Create` is never reached in these tests; the factory is used only for pointer identity in
// registry lookups.
class NamedFactory : public CefSchemeHandlerFactory {
public:
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                         CefRefPtr<CefRequest>) override {
        return nullptr;
    }

private:
    IMPLEMENT_REFCOUNTING(NamedFactory);
};

}  // namespace

TEST(CefRefPtr, LastReferenceFreesTheObjectOnce) {
    auto deaths = std::make_shared<int>(0);
    CefRefPtr<Counted> first(new Counted(deaths));
    EXPECT_TRUE(first->HasOneRef());
    {
        CefRefPtr<Counted> copy = first;
        // A copy and a base-typed pointer each add a reference, so the count is no longer one.
        CefRefPtr<CefBaseRefCounted> asBase = copy;
        EXPECT_FALSE(first->HasOneRef());
        EXPECT_TRUE(first->HasAtLeastOneRef());
        // A move hands over the reference without adding one and leaves `copy` null.
        CefRefPtr<Counted> moved = std::move(copy);
        EXPECT_EQ(copy.get(), nullptr);
        EXPECT_EQ(moved, first);
    }
    EXPECT_TRUE(first->HasOneRef());
    // Going through a reference makes the next assignment assign the pointer to itself.
    CefRefPtr<Counted>& same = first;
    first = same;  // self-assignment keeps the object
    EXPECT_EQ(*deaths, 0);
    // Dropping the last reference frees the object, and the counter goes from 0 to 1 exactly once.
    first.reset();
    EXPECT_EQ(*deaths, 1);
    EXPECT_EQ(first, nullptr);
}

TEST(CefRequest, HeadersPostDataAndIdentity) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    EXPECT_EQ(request->GetMethod().ToString(), "GET");
    EXPECT_EQ(request->GetPostData(), nullptr);
    // Each `Create` gives a request a new identifier.
    EXPECT_NE(request->GetIdentifier(), CefRequest::Create()->GetIdentifier());

    // The map keeps both "b-Header" entries, and name lookups ignore case, so "ACCEPT" finds
    // "Accept".
    CefRequest::HeaderMap headers = {{"b-Header", "2"}, {"Accept", "x"}, {"b-Header", "3"}};
    request->SetHeaderMap(headers);
    EXPECT_EQ(request->GetHeaderByName("ACCEPT").ToString(), "x");
    request->SetHeaderByName("accept", "y", false);  // kept
    EXPECT_EQ(request->GetHeaderByName("Accept").ToString(), "x");
    request->SetHeaderByName("accept", "y", true);  // replaced, under the new spelling
    CefRequest::HeaderMap now;
    request->GetHeaderMap(now);
    std::vector<std::string> order;
    for (const auto& header : now) order.push_back(header.first.ToString() + "=" + header.second.ToString());
    // The replaced entry takes the spelling passed to the setter, while both "b-Header" values
    // stay in the order they were given.
    EXPECT_EQ(order, (std::vector<std::string>{"accept=y", "b-Header=2", "b-Header=3"}));
    // An empty value with overwrite set removes every entry of that name in any case, leaving only
    // "accept".
    request->SetHeaderByName("B-HEADER", "", true);  // removes both
    request->GetHeaderMap(now);
    EXPECT_EQ(now.size(), 1u);

    CefRefPtr<CefPostData> data = CefPostData::Create();
    CefRefPtr<CefPostDataElement> bytes = CefPostDataElement::Create();
    // The length comes from the count, so the embedded NUL and the bytes after it are kept.
    bytes->SetToBytes(5, "a\0b=c");
    CefRefPtr<CefPostDataElement> file = CefPostDataElement::Create();
    file->SetToFile("/tmp/upload.bin");
    EXPECT_TRUE(data->AddElement(bytes));
    EXPECT_TRUE(data->AddElement(file));
    // A null element is refused and the element count stays at two.
    EXPECT_FALSE(data->AddElement(nullptr));
    request->SetPostData(data);
    CefPostData::ElementVector elements;
    request->GetPostData()->GetElements(elements);
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0]->GetType(), PDE_TYPE_BYTES);
    // The buffer holds 8 bytes but the element has 5, so the copy must stop at 5.
    std::string copy(8, 'x');
    EXPECT_EQ(elements[0]->GetBytes(copy.size(), &copy[0]), 5u);  // never more than it holds
    EXPECT_EQ(copy.substr(0, 5), std::string("a\0b=c", 5));
    // A bytes element reports an empty file name, and a file element reports zero bytes.
    EXPECT_EQ(elements[0]->GetFile().ToString(), "");
    EXPECT_EQ(elements[1]->GetType(), PDE_TYPE_FILE);
    EXPECT_EQ(elements[1]->GetBytesCount(), 0u);
    EXPECT_EQ(elements[1]->GetFile().ToString(), "/tmp/upload.bin");
    EXPECT_TRUE(data->RemoveElement(bytes));
    // The element is already gone, so a second removal fails.
    EXPECT_FALSE(data->RemoveElement(bytes));
    EXPECT_EQ(data->GetElementCount(), 1u);
}

TEST(CefResponse, FieldsAndHeaders) {
    CefRefPtr<CefResponse> response = CefResponse::Create();
    EXPECT_EQ(response->GetStatus(), 0);
    EXPECT_EQ(response->GetError(), ERR_NONE);
    response->SetStatus(200);
    response->SetMimeType("text/html");
    response->SetHeaderByName("X-One", "1", false);
    // Without overwrite, a name that differs only in case keeps the first value.
    response->SetHeaderByName("x-one", "2", false);
    EXPECT_EQ(response->GetHeaderByName("X-ONE").ToString(), "1");
    response->SetHeaderByName("x-one", "2", true);
    EXPECT_EQ(response->GetHeaderByName("X-One").ToString(), "2");
    EXPECT_EQ(response->GetMimeType().ToString(), "text/html");
    EXPECT_EQ(response->GetStatus(), 200);
}

TEST(CefSchemeRegistry, HostBeatsSchemeAndLettersPortsAndUsersDoNotMatter) {
    // The registry is process-wide, so registrations from other tests are cleared first.
    CefClearSchemeHandlerFactories();
    CefRefPtr<CefSchemeHandlerFactory> host(new NamedFactory());
    CefRefPtr<CefSchemeHandlerFactory> wide(new NamedFactory());
    // An empty scheme is refused.
    EXPECT_FALSE(CefRegisterSchemeHandlerFactory("", "x", host));
    // Scheme and host are matched ignoring case, so the lower-case URLs below still find this
    // entry.
    EXPECT_TRUE(CefRegisterSchemeHandlerFactory("HTTPS", "App.Test", host));
    // An empty host registers the factory for every host of "client".
    EXPECT_TRUE(CefRegisterSchemeHandlerFactory("client", "", wide));

    std::string scheme;
    struct Case {
        const char* url;
        CefSchemeHandlerFactory* expected;
    } cases[] = {
        {"https://app.test/index.html", host.get()},
        {"HTTPS://APP.TEST:8443/x?y#z", host.get()},
        {"https://user:pw@app.test/", host.get()},
        {"https://app.test", host.get()},
        {"https://other.test/index.html", nullptr},
        {"https://app.test.evil/", nullptr},
        {"http://app.test/", nullptr},
        {"client://anything/at/all", wide.get()},
        {"no scheme here", nullptr},
        {"://app.test/", nullptr},
    };
    // Port, user info, query and fragment are ignored, but the host must match in full:
    // "app.test.evil" and a different scheme find nothing.
    for (const Case& c : cases) {
        EXPECT_EQ(CefFindSchemeHandlerFactory(c.url, scheme).get(), c.expected) << c.url;
    }
    CefFindSchemeHandlerFactory("HTTPS://APP.TEST/", scheme);
    // The scheme is reported in lower case even when the URL spells it in capitals.
    EXPECT_EQ(scheme, "https");

    // A null factory removes the registration; clearing removes all.
    CefRegisterSchemeHandlerFactory("https", "app.test", nullptr);
    EXPECT_EQ(CefFindSchemeHandlerFactory("https://app.test/", scheme), nullptr);
    CefClearSchemeHandlerFactories();
    EXPECT_EQ(CefFindSchemeHandlerFactory("client://x/", scheme), nullptr);
    // After clearing, the test holds the only reference to `wide`.
    EXPECT_TRUE(wide->HasOneRef());  // the registry let go of it
}

TEST(CefTasks, DeterministicModeRunsOnlyWhenStepped) {
    // Tasks left by earlier tests are dropped so that the counts start at zero.
    CefEngineThreads::DropPendingTasks();
    std::vector<std::string> ran;
    EXPECT_FALSE(CefCurrentlyOn(TID_IO));
    // A value the enumeration can hold that names no thread.
    EXPECT_FALSE(CefPostTask(static_cast<cef_thread_id_t>(kCefThreadCount), CefCreateClosureTask([] {})));
    EXPECT_FALSE(CefPostTask(TID_IO, nullptr));
    CefPostTask(TID_IO, CefCreateClosureTask([&] {
                    // Only while `RunPendingTasks` runs a task is the caller seen as on that
                    // thread.
                    ran.push_back(CefCurrentlyOn(TID_IO) && !CefCurrentlyOn(TID_UI) ? "io" : "wrong thread");
                    // A task posted by a task of the same thread runs in the same step.
                    CefPostTask(TID_IO, CefCreateClosureTask([&] { ran.push_back("second"); }));
                    // A task for another thread waits for that thread's own step.
                    CefPostTask(TID_UI, CefCreateClosureTask([&] { ran.push_back("ui"); }));
                }));
    // The 60-second delay keeps this task from ever falling due during the test.
    CefPostDelayedTask(TID_IO, CefCreateClosureTask([&] { ran.push_back("later"); }), 60000);
    EXPECT_TRUE(ran.empty());
    // The delayed task counts as pending even though it is not due.
    EXPECT_EQ(CefEngineThreads::PendingTaskCount(TID_IO), 2u);

    // Two tasks run: the first one and the one it posted; the delayed task does not.
    EXPECT_EQ(CefEngineThreads::RunPendingTasks(TID_IO), 2u);
    EXPECT_EQ(ran, (std::vector<std::string>{"io", "second"}));
    EXPECT_FALSE(CefCurrentlyOn(TID_IO));
    EXPECT_EQ(CefEngineThreads::RunPendingTasks(TID_UI), 1u);
    EXPECT_EQ(ran.back(), "ui");
    // The delayed task is not due yet.
    EXPECT_EQ(CefEngineThreads::RunPendingTasks(TID_IO), 0u);
    EXPECT_EQ(CefEngineThreads::PendingTaskCount(TID_IO), 1u);
    // Dropping removes delayed tasks as well as due ones.
    CefEngineThreads::DropPendingTasks();
    EXPECT_EQ(CefEngineThreads::PendingTaskCount(TID_IO), 0u);
}

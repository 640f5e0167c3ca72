/*
 * Serves resource requests from an ordered list of providers. OnBeforeResourceLoad records each
 * request as pending and ContinueRequest offers it to providers in (order, serial) order until one
 * answers with a handler or a stop, or the list runs out. A provider may answer inside OnRequest
 * or later through Request::Continue/Stop, which reach the manager on the IO thread through a
 * shared Link that the destructor clears. A finished request's handler is kept under the engine's
 * request id until GetResourceHandler takes it. Calls made off the IO thread (outside
 * deterministic mode) are posted there. The built-in providers serve one string, files under a
 * folder, or the stored entries of a zip archive.
 */
#include "platform/engine/CefResourceManager.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/engine/CefParser.h"
#include "platform/engine/CefStreamReader.h"
#include "platform/engine/CefStreamResourceHandler.h"
#include "platform/engine/CefTask.h"

// The manager a request reaches back to; cleared when the manager goes.
// Touched only on the IO thread (or the single thread of deterministic mode).
struct CefResourceManager::Request::Link {
    // A raw pointer, set by the constructor and cleared by the destructor, so an answer that
    // arrives after the manager is gone does nothing.
    CefResourceManager* manager = nullptr;
};

// serial comes from a counter that starts at 1, so (order, serial) places each provider uniquely,
// with equal orders kept in the order they were added.
struct CefResourceManager::ProviderEntry {
    std::unique_ptr<Provider> provider;
    int order = 0;
    uint64_t serial = 0;
    std::string identifier;
};

struct CefResourceManager::PendingRequest {
    CefRefPtr<Request> request;
    CefRefPtr<CefCallback> callback;
    uint64_t engineRequestId = 0;
    // Position in the provider list: the (order, serial) of the provider that
    // holds or last held the request.
    int order = INT_MIN;
    uint64_t serial = 0;
    Provider* holder = nullptr;  // while a provider holds it
    // A provider's OnRequest is running for it; an answer given meanwhile is
    // kept here and acted on when the call returns.
    bool inCall = false;
    // answered with neither answerStop nor answerHandler set records Continue(nullptr), which
    // passes the request to the next provider.
    bool answered = false;
    bool answerStop = false;
    CefRefPtr<CefResourceHandler> answerHandler;
};

namespace {

// True where the manager may act directly: on the IO thread, or anywhere in
// deterministic mode.
bool OnManagerThread() {
    // When the engine's threads are not running (deterministic mode), every thread counts as the
    // manager's thread.
    return !CefEngineThreads::ThreadsRunning() || CefCurrentlyOn(TID_IO);
}

// Cuts a URL before its first "?" or "#".
std::string CutQuery(const std::string& url) {
    // Example: "app/a.html?x=1#top" becomes "app/a.html", and "a#b?c" is cut at the "#".
    const size_t cut = url.find_first_of("?#");
    return cut == std::string::npos ? url : url.substr(0, cut);
}

// An empty path becomes "/".
std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// %XX escapes to bytes; false for an escape that decodes to NUL.
bool DecodePath(const std::string& in, std::string& out) {
    // A NUL byte would end the path early once it is handed on as a C string, so such a path is
    // refused.
    out = CefURIDecode(in, true, UU_NORMAL).ToString();
    return out.find('\0') == std::string::npos;
}

// A relative path that stays inside its folder: not empty, not absolute, no
// ".." part, no backslash.
bool SafeRelativePath(const std::string& path) {
    // Each "/"-separated part is checked; "a/../b" fails at its second part, while "a/...", "a//b"
    // and "a/./b" pass. Because the loop runs while start <= size, a trailing slash adds one empty
    // final part.
    if (path.empty() || path[0] == '/' || path.find('\\') != std::string::npos) return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

// Serves one fixed string, with a fixed MIME type, for exactly one URL.
class ContentProvider : public CefResourceManager::Provider {
public:
    ContentProvider(const std::string& url, const std::string& content, const std::string& mimeType)
        : url_(url), content_(content), mimeType_(mimeType) {}

    bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override {
        // Exact comparison: both sides are cut of query and fragment, so a provider registered for
        // "page?v=2" also answers "page#x".
        if (request->url() != url_) return false;
        request->Continue(new CefStreamResourceHandler(
            mimeType_, CefStreamReader::CreateForData(content_.data(), content_.size())));
        return true;
    }

private:
    const std::string url_;
    const std::string content_;
    const std::string mimeType_;
};

class DirectoryProvider : public CefResourceManager::Provider {
public:
    DirectoryProvider(const std::string& urlPath, const std::string& directory)
        : urlPath_(WithSlash(urlPath)), directory_(directory) {}

    bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override {
        const std::string url = request->url();
        if (url.compare(0, urlPath_.size(), urlPath_) != 0) return false;
        std::string relative;
        // The path is decoded before it is checked, so an escaped "%2e%2e" part is refused as
        // "..".
        if (!DecodePath(url.substr(urlPath_.size()), relative) || !SafeRelativePath(relative)) return false;
        // The file must resolve inside the folder (no link leads out of it).
        char folder[PATH_MAX];
        char file[PATH_MAX];
        // Both paths are resolved through links. Comparing against the folder plus "/" keeps
        // "/srv/site2/x" out when the folder is "/srv/site".
        if (!realpath(directory_.c_str(), folder)) return false;
        const std::string full = WithSlash(directory_) + relative;
        if (!realpath(full.c_str(), file)) return false;
        const std::string root = WithSlash(folder);
        if (std::strncmp(file, root.c_str(), root.size()) != 0) return false;
        CefRefPtr<CefStreamReader> stream = CefStreamReader::CreateForFile(file);
        if (!stream) return false;
        request->Continue(new CefStreamResourceHandler(
            CefResourceManager::GetMimeType(url, request->mime_type_resolver()), stream));
        return true;
    }

private:
    const std::string urlPath_;
    const std::string directory_;
};

// Serves the stored entries of a zip archive, read whole on first use.
class ArchiveProvider : public CefResourceManager::Provider {
public:
    ArchiveProvider(const std::string& urlPath, const std::string& archivePath, const std::string& password)
        : urlPath_(WithSlash(urlPath)), archivePath_(archivePath), password_(password) {}

    bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override {
        const std::string url = request->url();
        if (url.compare(0, urlPath_.size(), urlPath_) != 0) return false;
        // The archive is read only when the first URL under the prefix arrives.
        if (!loaded_) Load();
        std::string relative;
        // Names are only looked up as keys of the map, so no file path is ever built from them.
        if (!DecodePath(url.substr(urlPath_.size()), relative)) return false;
        auto it = entries_.find(relative);
        if (it == entries_.end()) return false;
        request->Continue(new CefStreamResourceHandler(
            CefResourceManager::GetMimeType(url, request->mime_type_resolver()),
            CefStreamReader::CreateForData(it->second.data(), it->second.size())));
        return true;
    }

private:
    // Little-endian reads without bounds checks; every caller checks the offsets first.
    static uint32_t U16(const std::string& b, size_t at) {
        return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8;
    }
    static uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

    void Load() {
        // Set before anything can fail, so a missing, oversized or malformed archive is never read
        // again: entries_ stays as it is, and requests fall through to the next provider.
        loaded_ = true;
        if (!password_.empty()) return;  // encrypted archives are not supported
        // 256 << 20 bytes is 256 MiB; a larger, empty or short-read file leaves bytes empty, and
        // the size check below returns.
        constexpr long kMaxArchive = 256L << 20;
        FILE* file = std::fopen(archivePath_.c_str(), "rb");
        if (!file) return;
        std::string bytes;
        if (std::fseek(file, 0, SEEK_END) == 0) {
            const long size = std::ftell(file);
            if (size > 0 && size <= kMaxArchive && std::fseek(file, 0, SEEK_SET) == 0) {
                bytes.resize(static_cast<size_t>(size));
                if (std::fread(&bytes[0], 1, bytes.size(), file) != bytes.size()) bytes.clear();
            }
        }
        std::fclose(file);
        // End of central directory: the last signature within the comment room.
        if (bytes.size() < 22) return;
        size_t eocd = std::string::npos;
        const size_t lowest = bytes.size() > 22 + 65535 ? bytes.size() - 22 - 65535 : 0;
        // Scans backwards: for a 100-byte file it tests 78 down to 0, so the signature nearest the
        // end wins.
        for (size_t at = bytes.size() - 22 + 1; at-- > lowest;) {
            if (U32(bytes, at) == 0x06054b50) {
                eocd = at;
                break;
            }
        }
        if (eocd == std::string::npos) return;
        // The record's total entry count and the offset of the first central directory header.
        const size_t count = U16(bytes, eocd + 10);
        size_t at = U32(bytes, eocd + 16);
        for (size_t i = 0; i < count; ++i) {
            // The first malformed or out-of-range header ends the walk, keeping the entries found
            // before it; testing at > size first keeps size - at from wrapping.
            if (at > bytes.size() || bytes.size() - at < 46 || U32(bytes, at) != 0x02014b50) return;
            const uint32_t flags = U16(bytes, at + 8);
            const uint32_t method = U16(bytes, at + 10);
            const size_t compressed = U32(bytes, at + 20);
            const size_t size = U32(bytes, at + 24);
            const size_t nameLength = U16(bytes, at + 28);
            const size_t extraLength = U16(bytes, at + 30);
            const size_t commentLength = U16(bytes, at + 32);
            const size_t local = U32(bytes, at + 42);
            // The 46-byte fixed part is already known to fit; this checks that the name fits too.
            // An extra or comment length that runs past the end is caught by the next pass's first
            // check.
            if (bytes.size() - at - 46 < nameLength) return;
            const std::string name = bytes.substr(at + 46, nameLength);
            at += 46 + nameLength + extraLength + commentLength;
            // Unlike a malformed header, an unsupported entry is only skipped; the walk goes on to
            // the next one.
            if ((flags & 1) || method != 0 || compressed != size) continue;  // stored, unencrypted only
            // Each local header has its own name and extra lengths (offsets 26 and 28), which may
            // differ from the central header's, so the data offset is taken from the local one.
            if (local > bytes.size() || bytes.size() - local < 30 || U32(bytes, local) != 0x04034b50)
                continue;
            // Example: local 100, name 8 and extra 4 give data at 100 + 30 + 8 + 4 = 142.
            const size_t data = local + 30 + U16(bytes, local + 26) + U16(bytes, local + 28);
            if (data > bytes.size() || bytes.size() - data < size) continue;
            // Folder entries (ending in "/") and empty names are not served; with duplicate names,
            // the later entry replaces the earlier.
            if (!name.empty() && name.back() != '/') entries_[name] = bytes.substr(data, size);
        }
    }

    const std::string urlPath_;
    const std::string archivePath_;
    const std::string password_;
    bool loaded_ = false;
    // Keyed by the name inside the archive, so "css/a.css" is served for the prefix plus
    // "css/a.css".
    std::map<std::string, std::string> entries_;
};

}  // namespace

// ---- Request ------------------------------------------------------------------------

CefResourceManager::Request::Request(std::shared_ptr<Link> link, uint64_t id, const std::string& url,
                                     CefRefPtr<CefRequest> request, UrlFilter url_filter,
                                     MimeTypeResolver resolver)
    : link_(std::move(link)),
      id_(id),
      url_(url),
      request_(request),
      url_filter_(std::move(url_filter)),
      mime_type_resolver_(std::move(resolver)) {}

void CefResourceManager::Request::Continue(CefRefPtr<CefResourceHandler> handler) {
    Answer(false, handler);
}

void CefResourceManager::Request::Stop() {
    Answer(true, nullptr);
}

// Off the manager thread, the answer reposts itself to TID_IO holding a reference to the request.
// The answer reaches the manager by id, so an answer for a request that has already finished finds
// nothing and is ignored.
void CefResourceManager::Request::Answer(bool stop, CefRefPtr<CefResourceHandler> handler) {
    if (!OnManagerThread()) {
        CefRefPtr<Request> self(this);
        CefPostTask(TID_IO, CefCreateClosureTask([self, stop, handler] { self->Answer(stop, handler); }));
        return;
    }
    if (link_->manager) link_->manager->OnProviderAnswer(id_, stop, handler);
}

// ---- the manager ------------------------------------------------------------------

CefResourceManager::CefResourceManager() : link_(std::make_shared<Request::Link>()) {
    // The link is shared with every Request this manager creates.
    link_->manager = this;
}

CefResourceManager::~CefResourceManager() {
    // Cleared first, so answers given from OnRequestCanceled below are dropped.
    link_->manager = nullptr;
    // Requests still with providers end: their providers are told, the engine
    // callbacks cancelled.
    std::map<uint64_t, std::unique_ptr<PendingRequest>> pending;
    // Swapped out so that providers and callbacks called below see an empty map.
    pending.swap(pending_);
    for (auto& entry : pending) {
        if (entry.second->holder) entry.second->holder->OnRequestCanceled(entry.second->request);
        if (entry.second->callback) entry.second->callback->Cancel();
    }
}

bool CefResourceManager::Release() const {
    if (!ref_count_.Release()) return false;
    CefResourceManager* self = const_cast<CefResourceManager*>(this);
    // The object is deleted only where the manager may act, because providers and pending requests
    // are touched only on that thread.
    if (OnManagerThread()) {
        delete self;
    } else {
        // The task owns the manager: dropped unrun, it still deletes it.
        std::shared_ptr<CefResourceManager> owner(self, [](CefResourceManager* m) { delete m; });
        CefPostTask(TID_IO, CefCreateClosureTask([owner]() mutable { owner.reset(); }));
    }
    return true;
}

void CefResourceManager::AddContentProvider(const std::string& url, const std::string& content,
                                            const std::string& mime_type, int order,
                                            const std::string& identifier) {
    // Cut like request URLs are, so the exact match in ContentProvider can succeed.
    AddProvider(new ContentProvider(CutQuery(url), content, mime_type), order, identifier);
}

void CefResourceManager::AddDirectoryProvider(const std::string& url_path, const std::string& directory_path,
                                              int order, const std::string& identifier) {
    AddProvider(new DirectoryProvider(url_path, directory_path), order, identifier);
}

void CefResourceManager::AddArchiveProvider(const std::string& url_path, const std::string& archive_path,
                                            const std::string& password, int order,
                                            const std::string& identifier) {
    AddProvider(new ArchiveProvider(url_path, archive_path, password), order, identifier);
}

void CefResourceManager::AddProvider(Provider* provider, int order, const std::string& identifier) {
    if (!provider) return;
    auto entry = std::make_unique<ProviderEntry>();
    entry->provider.reset(provider);
    entry->order = order;
    entry->identifier = identifier;
    if (OnManagerThread()) {
        AddProviderOnIO(std::move(entry));
        return;
    }
    // The posted task holds a reference to the manager until it runs. Serials are given only on
    // the manager thread, so providers added from several threads are numbered in the order their
    // tasks run.
    CefRefPtr<CefResourceManager> self(this);
    std::shared_ptr<ProviderEntry> moved(entry.release());
    CefPostTask(TID_IO, CefCreateClosureTask([self, moved]() mutable {
                    // Ownership passes on; the shared holder lets go.
                    auto taken = std::make_unique<ProviderEntry>();
                    taken->provider = std::move(moved->provider);
                    taken->order = moved->order;
                    taken->identifier = moved->identifier;
                    self->AddProviderOnIO(std::move(taken));
                }));
}

void CefResourceManager::AddProviderOnIO(std::unique_ptr<ProviderEntry> entry) {
    // upper_bound places the entry after every entry with an equal order: with orders [0, 10, 10,
    // 20], a new 10 goes just before the 20.
    entry->serial = ++next_provider_serial_;
    auto at =
        std::upper_bound(providers_.begin(), providers_.end(), entry->order,
                         [](int order, const std::unique_ptr<ProviderEntry>& e) { return order < e->order; });
    providers_.insert(at, std::move(entry));
}

void CefResourceManager::RemoveProviders(const std::string& identifier) {
    if (OnManagerThread()) {
        RemoveProvidersOnIO(identifier, false);
        return;
    }
    CefRefPtr<CefResourceManager> self(this);
    CefPostTask(TID_IO,
                CefCreateClosureTask([self, identifier] { self->RemoveProvidersOnIO(identifier, false); }));
}

void CefResourceManager::RemoveAllProviders() {
    if (OnManagerThread()) {
        RemoveProvidersOnIO(std::string(), true);
        return;
    }
    CefRefPtr<CefResourceManager> self(this);
    CefPostTask(TID_IO, CefCreateClosureTask([self] { self->RemoveProvidersOnIO(std::string(), true); }));
}

// With all false, only exact identifier matches go; an empty identifier removes the providers that
// were added with an empty one.
void CefResourceManager::RemoveProvidersOnIO(const std::string& identifier, bool all) {
    std::vector<std::unique_ptr<ProviderEntry>> removed;
    for (auto it = providers_.begin(); it != providers_.end();) {
        if (all || (*it)->identifier == identifier) {
            removed.push_back(std::move(*it));
            it = providers_.erase(it);
        } else {
            ++it;
        }
    }
    // Requests those providers held move on to the next provider.
    std::vector<uint64_t> moving;
    for (auto& entry : pending_) {
        for (auto& gone : removed) {
            if (entry.second->holder == gone->provider.get()) {
                // The holder is told before the request moves on. A request whose OnRequest is
                // still running is not moved here: ContinueRequest sees the cleared holder when
                // the call returns.
                gone->provider->OnRequestCanceled(entry.second->request);
                entry.second->holder = nullptr;
                if (!entry.second->inCall) moving.push_back(entry.first);
            }
        }
    }
    // A provider still inside its own OnRequest is deleted once that returns.
    for (auto& gone : removed) graveyard_.push_back(std::move(gone));
    // call_depth_ counts OnRequest calls on the stack; removed providers are freed only once none
    // is running, since one of them may be the caller.
    if (call_depth_ == 0) graveyard_.clear();
    // Each moved request resumes after the removed provider's (order, serial), which is the next
    // provider still listed.
    for (uint64_t id : moving) ContinueRequest(id);
}

void CefResourceManager::SetMimeTypeResolver(const MimeTypeResolver& resolver) {
    if (OnManagerThread()) {
        // Each Request copies the resolver when it is created, so a change affects only later
        // requests; the same holds for the URL filter.
        mime_type_resolver_ = resolver;
        return;
    }
    CefRefPtr<CefResourceManager> self(this);
    CefPostTask(TID_IO, CefCreateClosureTask([self, resolver] { self->mime_type_resolver_ = resolver; }));
}

void CefResourceManager::SetUrlFilter(const UrlFilter& filter) {
    if (OnManagerThread()) {
        url_filter_ = filter;
        return;
    }
    CefRefPtr<CefResourceManager> self(this);
    CefPostTask(TID_IO, CefCreateClosureTask([self, filter] { self->url_filter_ = filter; }));
}

cef_return_value_t CefResourceManager::OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                                            CefRefPtr<CefFrame> frame,
                                                            CefRefPtr<CefRequest> request,
                                                            CefRefPtr<CefCallback> callback) {
    (void)browser;
    (void)frame;
    // A request or callback that is missing cancels the load.
    if (!request || !callback) return RV_CANCEL;
    std::string url = request->GetURL().ToString();
    // The filter runs before the cut, so providers see the filtered URL without query or fragment.
    if (url_filter_) url = url_filter_(url);
    url = CutQuery(url);

    const uint64_t id = ++next_request_id_;
    auto pending = std::make_unique<PendingRequest>();
    pending->request = new Request(link_, id, url, request, url_filter_, mime_type_resolver_);
    // The engine's id keys handlers_, where GetResourceHandler later looks the handler up.
    pending->engineRequestId = request->GetIdentifier();
    pending_[id] = std::move(pending);
    // Held through the walk: a provider may drop the last outside reference.
    CefRefPtr<CefResourceManager> self(this);
    ContinueRequest(id);
    auto it = pending_.find(id);
    // Finished during the walk (a handler, a stop, or no provider left): the callback was not yet
    // stored, so FinishRequest called nothing and the load just continues; a stop and no provider
    // both leave no handler.
    if (it == pending_.end()) return RV_CONTINUE;  // decided during the walk
    // Stored only after the walk, so only an answer given later calls Continue on it.
    it->second->callback = callback;
    return RV_CONTINUE_ASYNC;
}

void CefResourceManager::ContinueRequest(uint64_t id) {
    for (;;) {
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        PendingRequest* pending = it->second.get();
        // The next provider after the request's position.
        ProviderEntry* next = nullptr;
        // providers_ is sorted by (order, serial), so the first entry past the request's position
        // is the next provider, even when the previous holder has been removed. Example: at (10,
        // 2) among (0, 1), (10, 2), (10, 4), the next is (10, 4).
        for (auto& entry : providers_) {
            if (entry->order > pending->order ||
                (entry->order == pending->order && entry->serial > pending->serial)) {
                next = entry.get();
                break;
            }
        }
        if (!next) {
            // No provider is left: the request finishes with no handler.
            FinishRequest(id, nullptr);
            return;
        }
        pending->order = next->order;
        pending->serial = next->serial;
        pending->holder = next->provider.get();
        // Marks the call so that answers given inside OnRequest are kept and acted on below, not
        // right away.
        pending->inCall = true;
        pending->answered = false;
        // A local reference keeps the Request alive even if its entry is erased during the call.
        CefRefPtr<Request> request = pending->request;
        ++call_depth_;
        const bool taken = next->provider->OnRequest(request);
        --call_depth_;
        if (call_depth_ == 0) graveyard_.clear();

        // Looked up again, because the call may have cancelled or finished the request, which
        // would leave the old pointer dangling.
        it = pending_.find(id);
        if (it == pending_.end()) return;  // cancelled meanwhile
        pending = it->second.get();
        pending->inCall = false;
        // An answer given during the call outweighs what OnRequest returned.
        if (pending->answered) {
            pending->answered = false;
            pending->holder = nullptr;
            if (pending->answerStop || pending->answerHandler) {
                CefRefPtr<CefResourceHandler> handler = pending->answerHandler;
                pending->answerHandler = nullptr;
                FinishRequest(id, handler);
                return;
            }
            continue;  // Continue(nullptr): the next provider
        }
        // The provider took the request and still holds it, so the walk waits for
        // OnProviderAnswer. If it declined, or was removed during the call, the loop moves on.
        if (taken && pending->holder) return;  // answered later
        pending->holder = nullptr;
    }
}

void CefResourceManager::OnProviderAnswer(uint64_t id, bool stop, CefRefPtr<CefResourceHandler> handler) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    PendingRequest* pending = it->second.get();
    if (pending->inCall) {
        // Only the first answer given during a call counts.
        if (pending->answered) return;  // the first answer counts
        pending->answered = true;
        pending->answerStop = stop;
        pending->answerHandler = handler;
        return;
    }
    // Also drops a second answer after the first has already moved the request on.
    if (!pending->holder) return;  // nobody holds it: a stray answer
    pending->holder = nullptr;
    if (stop || handler) {
        FinishRequest(id, handler);
        return;
    }
    ContinueRequest(id);
}

void CefResourceManager::FinishRequest(uint64_t id, CefRefPtr<CefResourceHandler> handler) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    std::unique_ptr<PendingRequest> pending = std::move(it->second);
    pending_.erase(it);
    // Kept by the engine's id; a later request with the same id replaces a handler that has not
    // been taken.
    if (handler) handlers_[pending->engineRequestId] = handler;
    // Lets a load that is waiting go on; the engine then asks GetResourceHandler for the handler.
    if (pending->callback) pending->callback->Continue();
}

CefRefPtr<CefResourceHandler> CefResourceManager::GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                                     CefRefPtr<CefFrame> frame,
                                                                     CefRefPtr<CefRequest> request) {
    (void)browser;
    (void)frame;
    if (!request) return nullptr;
    // Each handler is handed out once: it is erased when it is looked up.
    auto it = handlers_.find(request->GetIdentifier());
    if (it == handlers_.end()) return nullptr;
    CefRefPtr<CefResourceHandler> handler = it->second;
    handlers_.erase(it);
    return handler;
}

// Unlike the destructor, this keeps the link, so later answers find no id and are ignored;
// handlers not yet taken are dropped as well.
void CefResourceManager::CancelAllRequests() {
    std::map<uint64_t, std::unique_ptr<PendingRequest>> pending;
    pending.swap(pending_);
    handlers_.clear();
    for (auto& entry : pending) {
        if (entry.second->holder) entry.second->holder->OnRequestCanceled(entry.second->request);
        if (entry.second->callback) entry.second->callback->Cancel();
    }
}

// Counts only requests still on the walk or held by a provider, not handlers waiting to be taken.
size_t CefResourceManager::PendingRequestCount() {
    return pending_.size();
}

// A non-empty resolver answer wins. Otherwise the extension after the last dot of the last path
// part is used: "a/b.css?x" looks up "css", while "a.b/c" has no extension and gets "text/html".
std::string CefResourceManager::GetMimeType(const std::string& url, const MimeTypeResolver& resolver) {
    if (resolver) {
        const std::string type = resolver(url);
        if (!type.empty()) return type;
    }
    const std::string path = CutQuery(url);
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        const std::string type = CefGetMimeType(path.substr(dot + 1)).ToString();
        if (!type.empty()) return type;
    }
    return "text/html";
}

/*
 * Implements request contexts and their preferences. GetGlobalContext keeps one global context per
 * engine cache path behind a mutex. The two CreateContext overloads build non-global contexts and
 * announce them to their handler on the UI thread. A context made from another points straight at
 * the context that owns the storage, so preference reads and writes go through StorageOwner and
 * lock that owner's prefsLock_. Names, defaults and changeability come from one static registry
 * shared by all contexts; only user-set values live per storage owner.
 */
#include "platform/engine/CefRequestContext.h"

#include <mutex>

#include "platform/engine/CefEngine.h"
#include "platform/engine/CefMediaRouter.h"
#include "platform/engine/CefTask.h"

namespace {

// The global context of the running engine, made on first use; dropped when
// the engine's cache folder changes (a new engine start).
struct Global {
    std::mutex lock;
    CefRefPtr<CefRequestContext> context;
    std::string cachePath;
};

// Made on first call and never deleted, so no destructor runs for it at program exit.
Global& global() {
    static Global* instance = new Global();
    return *instance;
}

}  // namespace

CefRequestContext::CefRequestContext(bool global, const CefString& cachePath,
                                     CefRefPtr<CefRequestContext> storage,
                                     CefRefPtr<CefRequestContextHandler> handler)
    : global_(global), cachePath_(cachePath), storage_(storage), handler_(handler) {}

// Replaces the stored context whenever the engine's current cache path differs from the one it was
// made for. Example: made under path A, then the engine restarts on path B; the next call builds a
// context for B, while callers still holding the A context keep it alive through their own
// references. The global context has no handler, so nothing is announced.
CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
    const std::string cachePath = CefGetInitializedSettings().cache_path.ToString();
    Global& all = global();
    std::lock_guard<std::mutex> guard(all.lock);
    if (!all.context || all.cachePath != cachePath) {
        all.context = new CefRequestContext(true, cachePath, nullptr, nullptr);
        all.cachePath = cachePath;
    }
    return all.context;
}

// Storage stays null, so StorageOwner is the new context itself and it starts with no user
// preferences set.
CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(const CefRequestContextSettings& settings,
                                                              CefRefPtr<CefRequestContextHandler> handler) {
    CefRefPtr<CefRequestContext> made(new CefRequestContext(false, settings.cache_path, nullptr, handler));
    Announce(made);
    return made;
}

// Storage links stay one level deep. Example: B made from A, then C made from B; C's storage_ is
// A, so A, B and C all read and write A's preference values. A null `other` yields null and no
// announcement.
CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(CefRefPtr<CefRequestContext> other,
                                                              CefRefPtr<CefRequestContextHandler> handler) {
    if (!other) return nullptr;
    CefRefPtr<CefRequestContext> storage = other->storage_ ? other->storage_ : other;
    CefRefPtr<CefRequestContext> made(new CefRequestContext(false, storage->cachePath_, storage, handler));
    Announce(made);
    return made;
}

// Compares storage owners, not the contexts, so an owner shares with every context made from it or
// from its sharers; null never shares.
bool CefRequestContext::IsSharingWith(CefRefPtr<CefRequestContext> other) {
    if (!other) return false;
    CefRequestContext* mine = storage_ ? storage_.get() : this;
    CefRequestContext* theirs = other->storage_ ? other->storage_.get() : other.get();
    return mine == theirs;
}

// Without a handler nothing happens. Off the UI thread the posted closure holds both handler and
// context, keeping them alive until the task runs.
void CefRequestContext::Announce(CefRefPtr<CefRequestContext> context) {
    CefRefPtr<CefRequestContextHandler> handler = context->handler_;
    if (!handler) return;
    if (CefCurrentlyOn(TID_UI))
        handler->OnRequestContextInitialized(context);
    else
        CefPostTask(TID_UI, CefCreateClosureTask(
                                [handler, context] { handler->OnRequestContextInitialized(context); }));
}

// ---- preferences --------------------------------------------------------------------

namespace {

// The default's type is the only type SetPreference accepts, apart from an int for a double.
struct RegisteredPreference {
    CefRefPtr<CefValue> defaultValue;
    bool userModifiable = true;
};

CefRefPtr<CefValue> MakeBool(bool b) {
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetBool(b);
    return value;
}
CefRefPtr<CefValue> MakeInt(int i) {
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetInt(i);
    return value;
}
CefRefPtr<CefValue> MakeDouble(double d) {
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetDouble(d);
    return value;
}
CefRefPtr<CefValue> MakeString(const char* s) {
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetString(s);
    return value;
}

// The engine's preferences this build knows, with their defaults. Values are
// made once and only ever copied out.
const std::map<std::string, RegisteredPreference>& PreferenceRegistry() {
    static const std::map<std::string, RegisteredPreference>* registry = [] {
        auto* all = new std::map<std::string, RegisteredPreference>();
        (*all)["browser.enable_spellchecking"] = {MakeBool(true), true};
        CefRefPtr<CefListValue> dictionaries = CefListValue::Create();
        dictionaries->SetString(0, "en-US");
        CefRefPtr<CefValue> dictionariesValue = CefValue::Create();
        dictionariesValue->SetList(dictionaries);
        (*all)["spellcheck.dictionaries"] = {dictionariesValue, true};
        (*all)["intl.accept_languages"] = {MakeString("en-US,en"), true};
        (*all)["intl.charset_default"] = {MakeString("ISO-8859-1"), true};
        (*all)["webkit.webprefs.default_font_size"] = {MakeInt(16), true};
        (*all)["webkit.webprefs.minimum_font_size"] = {MakeInt(0), true};
        (*all)["webkit.webprefs.javascript_enabled"] = {MakeBool(true), true};
        (*all)["webkit.webprefs.loads_images_automatically"] = {MakeBool(true), true};
        (*all)["profile.default_zoom_level"] = {MakeDouble(0.0), true};
        (*all)["download.default_directory"] = {MakeString(""), true};
        (*all)["download.prompt_for_download"] = {MakeBool(false), true};
        (*all)["net.network_prediction_options"] = {MakeInt(2), true};
        CefRefPtr<CefDictionaryValue> proxy = CefDictionaryValue::Create();
        proxy->SetString("mode", "system");
        CefRefPtr<CefValue> proxyValue = CefValue::Create();
        proxyValue->SetDictionary(proxy);
        (*all)["proxy"] = {proxyValue, true};
        // Set by policy only.
        (*all)["profile.managed_user_id"] = {MakeString(""), false};
        // Defaults are read-only, so no holder can change a registry value in place; readers get
        // Copy() of them.
        for (auto& entry : *all) entry.second.defaultValue->SetReadOnly();
        return all;
    }();
    return *registry;
}

}  // namespace

// Checks only the shared registry, so every context gives the same answer.
bool CefRequestContext::HasPreference(const CefString& name) { return PreferenceRegistry().count(name.ToString()) != 0; }

// A user value set through any context sharing this storage wins over the default; the caller gets
// a copy, so changing it leaves the stored preference as it was.
CefRefPtr<CefValue> CefRequestContext::GetPreference(const CefString& name) {
    auto registered = PreferenceRegistry().find(name.ToString());
    if (registered == PreferenceRegistry().end()) return nullptr;
    CefRequestContext* owner = StorageOwner();
    std::lock_guard<std::mutex> guard(owner->prefsLock_);
    auto set = owner->userPrefs_.find(name.ToString());
    return (set != owner->userPrefs_.end() ? set->second : registered->second.defaultValue)->Copy();
}

// The owner's lock is held for the whole walk, so the tree is one consistent snapshot.
CefRefPtr<CefDictionaryValue> CefRequestContext::GetAllPreferences(bool include_defaults) {
    CefRefPtr<CefDictionaryValue> all = CefDictionaryValue::Create();
    CefRequestContext* owner = StorageOwner();
    std::lock_guard<std::mutex> guard(owner->prefsLock_);
    for (const auto& registered : PreferenceRegistry()) {
        auto set = owner->userPrefs_.find(registered.first);
        if (set == owner->userPrefs_.end() && !include_defaults) continue;
        CefRefPtr<CefValue> value = set != owner->userPrefs_.end() ? set->second : registered.second.defaultValue;
        // Walk (and make) the dictionaries of the dotted name's parts.
        CefRefPtr<CefDictionaryValue> at = all;
        const std::string& name = registered.first;
        size_t start = 0;
        // Example: for "webkit.webprefs.default_font_size" the loop enters or makes all["webkit"],
        // then ["webprefs"], and the leaf "default_font_size" is set after the loop; "proxy" has
        // no dot and lands at the top level. A part holding a non-dictionary value is replaced by
        // a dictionary.
        for (size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', start)) {
            const std::string part = name.substr(start, dot - start);
            if (at->GetType(part) != VTYPE_DICTIONARY) at->SetDictionary(part, CefDictionaryValue::Create());
            at = at->GetDictionary(part);
            start = dot + 1;
        }
        at->SetValue(name.substr(start), value);
    }
    return all;
}

// False both for an unknown name and for one registered as not user modifiable, such as
// "profile.managed_user_id".
bool CefRequestContext::CanSetPreference(const CefString& name) {
    auto registered = PreferenceRegistry().find(name.ToString());
    return registered != PreferenceRegistry().end() && registered->second.userModifiable;
}

bool CefRequestContext::SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) {
    auto registered = PreferenceRegistry().find(name.ToString());
    if (registered == PreferenceRegistry().end()) {
        error = "Trying to modify an unregistered preference";
        return false;
    }
    if (!registered->second.userModifiable) {
        error = "Trying to modify a preference that is not user modifiable";
        return false;
    }
    CefRequestContext* owner = StorageOwner();
    // Erasing makes later reads fall back to the default; erasing a name never set still succeeds.
    if (!value || value->GetType() == VTYPE_NULL) {
        std::lock_guard<std::mutex> guard(owner->prefsLock_);
        owner->userPrefs_.erase(name.ToString());
        return true;
    }
    const cef_value_type_t wanted = registered->second.defaultValue->GetType();
    // The caller's value is copied before any conversion, so it is never altered. Example: an int
    // 2 for "profile.default_zoom_level", whose default is a double, is stored as 2.0; a double
    // for an int preference is refused.
    CefRefPtr<CefValue> stored = value->Copy();
    if (wanted == VTYPE_DOUBLE && stored->GetType() == VTYPE_INT) stored->SetDouble(stored->GetInt());
    if (stored->GetType() != wanted) {
        error = "Wrong type for preference";
        return false;
    }
    stored->SetReadOnly();
    // The checks above read only the immutable registry, so the lock covers just the map change.
    std::lock_guard<std::mutex> guard(owner->prefsLock_);
    owner->userPrefs_[name.ToString()] = stored;
    return true;
}

// Returns whatever GetGlobalMediaRouter gives, regardless of this context.
CefRefPtr<CefMediaRouter> CefRequestContext::GetMediaRouter(CefRefPtr<CefCompletionCallback> callback) {
    return CefMediaRouter::GetGlobalMediaRouter(callback);
}

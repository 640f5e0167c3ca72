// Request contexts: the storage a browser's requests use (cache folder,
// cookies). The global context is the engine's own, on its cache folder; a
// context made from another one shares that one's storage; a context made from
// settings has its own (in memory when the cache path is empty).
//
// A context's handler (CefRequestContextHandler) is told once that the context
// is ready, on the UI thread: at once when the context is made there, else
// through a task posted to it. The handler may also rule on plug-ins.
//
// Contexts are made with the static functions and held through CefRefPtr;
// every field is fixed at construction, so any thread may read them.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefCompletionCallback.h"
#include "platform/engine/CefString.h"
#include "platform/engine/CefValues.h"

class CefMediaRouter;
class CefRequestContext;
class CefDictionaryValue;
class CefExtensionHandler;

struct CefRequestContextSettings {
    size_t size = sizeof(CefRequestContextSettings);
    CefString cache_path;
};

enum cef_plugin_policy_t {
    PLUGIN_POLICY_ALLOW = 0,
    PLUGIN_POLICY_DETECT_IMPORTANT,
    PLUGIN_POLICY_BLOCK,
    PLUGIN_POLICY_DISABLE,
};

// What the engine knows of a plug-in it is about to load.
class CefWebPluginInfo : public CefBaseRefCounted {
public:
    explicit CefWebPluginInfo(const CefString& name) : name_(name) {}
    CefWebPluginInfo(const CefString& name, const CefString& path, const CefString& version,
                     const CefString& description)
        : name_(name), path_(path), version_(version), description_(description) {}
    CefString GetName() { return name_; }
    CefString GetPath() { return path_; }
    CefString GetVersion() { return version_; }
    CefString GetDescription() { return description_; }

private:
    ~CefWebPluginInfo() override = default;
    const CefString name_;
    const CefString path_;
    const CefString version_;
    const CefString description_;
    IMPLEMENT_REFCOUNTING(CefWebPluginInfo);
};

class CefRequestContextHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnRequestContextInitialized(CefRefPtr<CefRequestContext> request_context) {
        (void)request_context;
    }
    // Answers true after changing `plugin_policy` to decide; false leaves the
    // engine's policy.
    virtual bool OnBeforePluginLoad(const CefString& mime_type, const CefString& plugin_url,
                                    bool is_main_frame, const CefString& top_origin_url,
                                    CefRefPtr<CefWebPluginInfo> plugin_info,
                                    cef_plugin_policy_t* plugin_policy) {
        (void)mime_type;
        (void)plugin_url;
        (void)is_main_frame;
        (void)top_origin_url;
        (void)plugin_info;
        (void)plugin_policy;
        return false;
    }
};

class CefRequestContext : public CefBaseRefCounted {
public:
    // The engine's context on its cache folder (one per running engine).
    static CefRefPtr<CefRequestContext> GetGlobalContext();
    // A context with its own storage at `settings.cache_path`.
    static CefRefPtr<CefRequestContext> CreateContext(const CefRequestContextSettings& settings,
                                                      CefRefPtr<CefRequestContextHandler> handler);
    // A context that shares the storage of `other`.
    static CefRefPtr<CefRequestContext> CreateContext(CefRefPtr<CefRequestContext> other,
                                                      CefRefPtr<CefRequestContextHandler> handler);

    bool IsGlobal() { return global_; }
    bool IsSame(CefRefPtr<CefRequestContext> other) { return other.get() == this; }
    // True when both use the same storage.
    bool IsSharingWith(CefRefPtr<CefRequestContext> other);
    CefString GetCachePath() { return cachePath_; }
    CefRefPtr<CefRequestContextHandler> GetHandler() { return handler_; }
    // Loads the extension in the folder `root_directory` with `manifest` (null:
    // read from the folder) and tells `handler` (CefExtension.h). UI thread;
    // posts itself there from any other thread.
    void LoadExtension(const CefString& root_directory, CefRefPtr<CefDictionaryValue> manifest,
                       CefRefPtr<CefExtensionHandler> handler);

    // ---- preferences -----------------------------------------------------
    // The engine's registered preferences, by dotted name, each with a default
    // value (CefRequestContext.cpp lists them); contexts that share storage
    // share their values. Any thread (the values are guarded by a lock).
    bool HasPreference(const CefString& name);
    // A copy of the current value (the default when none was set); null for an
    // unregistered name.
    CefRefPtr<CefValue> GetPreference(const CefString& name);
    // Every preference as a tree of dictionaries split at the dots; without
    // `include_defaults` only those set to a value of their own.
    CefRefPtr<CefDictionaryValue> GetAllPreferences(bool include_defaults);
    // True for a registered preference the user may change.
    bool CanSetPreference(const CefString& name);
    // Sets a copy of `value` (null restores the default). False with `error`
    // set when the name is unregistered ("Trying to modify an unregistered
    // preference"), not changeable ("Trying to modify a preference that is not
    // user modifiable") or the value's type differs from the default's
    // ("Wrong type for preference"); an int is accepted for a double.
    bool SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error);

    // The process-wide media router (CefMediaRouter.h); `callback` (may be
    // null) is told at once.
    CefRefPtr<CefMediaRouter> GetMediaRouter(CefRefPtr<CefCompletionCallback> callback);

private:
    // The context whose storage (preference values) this one uses.
    CefRequestContext* StorageOwner() { return storage_ ? storage_.get() : this; }
    std::mutex prefsLock_;
    std::map<std::string, CefRefPtr<CefValue>> userPrefs_;

    CefRequestContext(bool global, const CefString& cachePath, CefRefPtr<CefRequestContext> storage,
                      CefRefPtr<CefRequestContextHandler> handler);
    ~CefRequestContext() override = default;
    static void Announce(CefRefPtr<CefRequestContext> context);

    const bool global_;
    const CefString cachePath_;
    // The context whose storage this one uses (null: its own).
    const CefRefPtr<CefRequestContext> storage_;
    const CefRefPtr<CefRequestContextHandler> handler_;
    IMPLEMENT_REFCOUNTING(CefRequestContext);
};

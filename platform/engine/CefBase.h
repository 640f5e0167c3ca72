// Reference counting of the engine's objects: the interface every engine object
// implements (CefBaseRefCounted), the atomic count that implementations embed
// (CefRefCount, usually through IMPLEMENT_REFCOUNTING), and the smart pointer
// that holds one reference (CefRefPtr).
//
// Contract: an object starts with a count of 0; the first CefRefPtr takes it to
// 1. Release() that brings the count to 0 deletes the object, on the thread
// that made the call, so an object must not be used once its last holder has
// let go. Objects are never copied.
//
// Threads: counts change with atomic operations, so references may be taken
// and dropped on any thread. A CefRefPtr itself is not shared between threads
// without a lock (like a std::shared_ptr object).
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

class CefBaseRefCounted {
public:
    // Takes one reference.
    virtual void AddRef() const = 0;
    // Drops one reference; true when it was the last one (the object is gone).
    virtual bool Release() const = 0;
    // True while exactly one reference is held.
    virtual bool HasOneRef() const = 0;
    // True while any reference is held.
    virtual bool HasAtLeastOneRef() const = 0;

protected:
    virtual ~CefBaseRefCounted() = default;
};

// The count an implementation embeds. Release() answers whether the count fell
// to 0; the owner deletes itself then.
class CefRefCount {
public:
    CefRefCount() = default;
    CefRefCount(const CefRefCount&) = delete;
    CefRefCount& operator=(const CefRefCount&) = delete;

    void AddRef() const { count.fetch_add(1, std::memory_order_relaxed); }
    bool Release() const { return count.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    bool HasOneRef() const { return count.load(std::memory_order_acquire) == 1; }
    bool HasAtLeastOneRef() const { return count.load(std::memory_order_acquire) > 0; }

private:
    mutable std::atomic<int> count{0};
};

// Implements the four counting operations of CefBaseRefCounted in a class body;
// the statement `destroy` ends the object when its count falls to 0. Use one
// such macro once, in the most derived class.
#define IMPLEMENT_REFCOUNTING_WITH(destroy)   \
public:                                       \
    void AddRef() const override {            \
        ref_count_.AddRef();                  \
    }                                         \
    bool Release() const override {           \
        if (ref_count_.Release()) {           \
            destroy;                          \
            return true;                      \
        }                                     \
        return false;                         \
    }                                         \
    bool HasOneRef() const override {         \
        return ref_count_.HasOneRef();        \
    }                                         \
    bool HasAtLeastOneRef() const override {  \
        return ref_count_.HasAtLeastOneRef(); \
    }                                         \
                                              \
private:                                      \
    CefRefCount ref_count_

// The counting operations, deleting the object at 0 on the releasing thread.
#define IMPLEMENT_REFCOUNTING(ClassName) \
    IMPLEMENT_REFCOUNTING_WITH(delete static_cast<const ClassName*>(this))

// One reference to a counted object (null allowed). Copying takes a reference,
// destruction and reset drop it.
template <class T>
class CefRefPtr {
public:
    CefRefPtr() = default;
    CefRefPtr(std::nullptr_t) {}
    CefRefPtr(T* object) : ptr(object) {
        if (ptr) ptr->AddRef();
    }
    CefRefPtr(const CefRefPtr& other) : CefRefPtr(other.ptr) {}
    template <class U>
    CefRefPtr(const CefRefPtr<U>& other) : CefRefPtr(other.get()) {}
    CefRefPtr(CefRefPtr&& other) noexcept : ptr(other.ptr) { other.ptr = nullptr; }
    ~CefRefPtr() {
        if (ptr) ptr->Release();
    }

    CefRefPtr& operator=(const CefRefPtr& other) {
        CefRefPtr copy(other);
        swap(copy);
        return *this;
    }
    CefRefPtr& operator=(CefRefPtr&& other) noexcept {
        CefRefPtr moved(std::move(other));
        swap(moved);
        return *this;
    }
    CefRefPtr& operator=(T* object) {
        CefRefPtr copy(object);
        swap(copy);
        return *this;
    }

    T* get() const { return ptr; }
    T* operator->() const { return ptr; }
    T& operator*() const { return *ptr; }
    explicit operator bool() const { return ptr != nullptr; }
    void reset() {
        CefRefPtr empty;
        swap(empty);
    }
    void swap(CefRefPtr& other) noexcept { std::swap(ptr, other.ptr); }

    friend bool operator==(const CefRefPtr& a, const CefRefPtr& b) { return a.ptr == b.ptr; }
    friend bool operator!=(const CefRefPtr& a, const CefRefPtr& b) { return a.ptr != b.ptr; }
    friend bool operator==(const CefRefPtr& a, std::nullptr_t) { return a.ptr == nullptr; }
    friend bool operator!=(const CefRefPtr& a, std::nullptr_t) { return a.ptr != nullptr; }

private:
    T* ptr = nullptr;
};

// The engine's structured values: a typed value (CefValue), the dictionary
// (CefDictionaryValue, keys kept sorted bytewise), the list (CefListValue) and
// a block of bytes (CefBinaryValue). The engine hands them to the shell for
// process messages, accessibility events and preferences; the shell builds
// them for JSON replies.
//
// Ownership: objects are made with Create() and held through CefRefPtr. A
// container holds its children as objects of its own: every setter stores a
// deep copy of what it is given (so a value can never contain itself and the
// caller's object stays usable and unchanged); getters of a dictionary, list
// or binary child (GetDictionary, GetList, GetBinary, GetValue) return the
// child object the container holds, so changing it changes the container.
// Objects never become invalid (IsValid is always true).
//
// Read-only: SetReadOnly() marks an object and everything under it; setters
// on it then change nothing and answer false. The engine hands read-only
// values to handlers; Copy() gives a writable copy.
//
// Absent keys, indexes out of range and getters of the wrong type answer the
// neutral value (VTYPE_INVALID, false, 0, 0.0, empty text, null object).
// GetDouble reads an int as a double; GetInt of a double is 0.
//
// Threads: counts are atomic; the contents are not locked, so one tree is used
// by one thread at a time (the engine's UI thread, normally).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefString.h"

enum cef_value_type_t {
    VTYPE_INVALID = 0,
    VTYPE_NULL,
    VTYPE_BOOL,
    VTYPE_INT,
    VTYPE_DOUBLE,
    VTYPE_STRING,
    VTYPE_BINARY,
    VTYPE_DICTIONARY,
    VTYPE_LIST,
};

class CefBinaryValue;
class CefDictionaryValue;
class CefListValue;

class CefValue : public CefBaseRefCounted {
public:
    // A new value of type VTYPE_NULL.
    static CefRefPtr<CefValue> Create();

    bool IsValid() { return true; }
    bool IsReadOnly() { return readOnly_; }
    bool IsSame(CefRefPtr<CefValue> that) { return that.get() == this; }
    // Same type and the same contents, compared deeply.
    bool IsEqual(CefRefPtr<CefValue> that);
    // A writable deep copy.
    CefRefPtr<CefValue> Copy();
    // Marks this value and everything under it read-only.
    void SetReadOnly();

    cef_value_type_t GetType() { return type_; }
    bool GetBool();
    int GetInt();
    double GetDouble();
    CefString GetString();
    CefRefPtr<CefBinaryValue> GetBinary();
    CefRefPtr<CefDictionaryValue> GetDictionary();
    CefRefPtr<CefListValue> GetList();

    bool SetNull();
    bool SetBool(bool value);
    bool SetInt(int value);
    bool SetDouble(double value);
    bool SetString(const CefString& value);
    // The three below store a deep copy; false for null.
    bool SetBinary(CefRefPtr<CefBinaryValue> value);
    bool SetDictionary(CefRefPtr<CefDictionaryValue> value);
    bool SetList(CefRefPtr<CefListValue> value);

private:
    friend class CefValueBuilder;
    CefValue() = default;
    ~CefValue() override = default;
    void Reset();

    cef_value_type_t type_ = VTYPE_NULL;
    bool readOnly_ = false;
    bool bool_ = false;
    int int_ = 0;
    double double_ = 0.0;
    std::string string_;
    CefRefPtr<CefBinaryValue> binary_;
    CefRefPtr<CefDictionaryValue> dictionary_;
    CefRefPtr<CefListValue> list_;
    IMPLEMENT_REFCOUNTING(CefValue);
};

class CefBinaryValue : public CefBaseRefCounted {
public:
    // A copy of `data_size` bytes (none when `data` is null).
    static CefRefPtr<CefBinaryValue> Create(const void* data, size_t data_size);

    bool IsValid() { return true; }
    bool IsReadOnly() { return true; }  // bytes never change after Create
    bool IsSame(CefRefPtr<CefBinaryValue> that) { return that.get() == this; }
    bool IsEqual(CefRefPtr<CefBinaryValue> that);
    CefRefPtr<CefBinaryValue> Copy();
    // The bytes, valid while the object lives.
    const void* GetRawData() { return bytes_.data(); }
    size_t GetSize() { return bytes_.size(); }
    // Copies up to `buffer_size` bytes from `data_offset` on; the count copied
    // (0 when the offset lies at or beyond the end).
    size_t GetData(void* buffer, size_t buffer_size, size_t data_offset);

private:
    CefBinaryValue() = default;
    ~CefBinaryValue() override = default;

    std::string bytes_;
    IMPLEMENT_REFCOUNTING(CefBinaryValue);
};

class CefDictionaryValue : public CefBaseRefCounted {
public:
    typedef std::vector<CefString> KeyList;

    static CefRefPtr<CefDictionaryValue> Create();

    bool IsValid() { return true; }
    bool IsReadOnly() { return readOnly_; }
    bool IsSame(CefRefPtr<CefDictionaryValue> that) { return that.get() == this; }
    bool IsEqual(CefRefPtr<CefDictionaryValue> that);
    // A writable deep copy; with `exclude_empty_children` empty dictionaries
    // and lists (after their own copying) are left out.
    CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children);
    void SetReadOnly();

    size_t GetSize() { return values_.size(); }
    bool Clear();
    bool HasKey(const CefString& key) { return values_.count(key.ToString()) != 0; }
    // The keys in ascending bytewise order.
    bool GetKeys(KeyList& keys);
    bool Remove(const CefString& key);

    cef_value_type_t GetType(const CefString& key);
    // The child the dictionary holds (null when absent).
    CefRefPtr<CefValue> GetValue(const CefString& key);
    bool GetBool(const CefString& key);
    int GetInt(const CefString& key);
    double GetDouble(const CefString& key);
    CefString GetString(const CefString& key);
    CefRefPtr<CefBinaryValue> GetBinary(const CefString& key);
    CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key);
    CefRefPtr<CefListValue> GetList(const CefString& key);

    // Setters replace any value under the key; object arguments are copied and
    // must not be null.
    bool SetValue(const CefString& key, CefRefPtr<CefValue> value);
    bool SetNull(const CefString& key);
    bool SetBool(const CefString& key, bool value);
    bool SetInt(const CefString& key, int value);
    bool SetDouble(const CefString& key, double value);
    bool SetString(const CefString& key, const CefString& value);
    bool SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> value);
    bool SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value);
    bool SetList(const CefString& key, CefRefPtr<CefListValue> value);

private:
    friend class CefValue;
    friend class CefListValue;
    friend class CefValueBuilder;
    CefDictionaryValue() = default;
    ~CefDictionaryValue() override = default;
    // Stores `value` (already owned by no one else) unless read-only.
    bool Put(const CefString& key, CefRefPtr<CefValue> value);

    bool readOnly_ = false;
    std::map<std::string, CefRefPtr<CefValue>> values_;
    IMPLEMENT_REFCOUNTING(CefDictionaryValue);
};

class CefListValue : public CefBaseRefCounted {
public:
    static CefRefPtr<CefListValue> Create();

    bool IsValid() { return true; }
    bool IsReadOnly() { return readOnly_; }
    bool IsSame(CefRefPtr<CefListValue> that) { return that.get() == this; }
    bool IsEqual(CefRefPtr<CefListValue> that);
    CefRefPtr<CefListValue> Copy();
    void SetReadOnly();

    // Grows the list with null values or cuts it.
    bool SetSize(size_t size);
    size_t GetSize() { return values_.size(); }
    bool Clear();
    // Removes the entry; later entries move down one place.
    bool Remove(size_t index);

    cef_value_type_t GetType(size_t index);
    CefRefPtr<CefValue> GetValue(size_t index);
    bool GetBool(size_t index);
    int GetInt(size_t index);
    double GetDouble(size_t index);
    CefString GetString(size_t index);
    CefRefPtr<CefBinaryValue> GetBinary(size_t index);
    CefRefPtr<CefDictionaryValue> GetDictionary(size_t index);
    CefRefPtr<CefListValue> GetList(size_t index);

    // Setters at an index at or beyond the end first grow the list with null
    // values; object arguments are copied and must not be null.
    bool SetValue(size_t index, CefRefPtr<CefValue> value);
    bool SetNull(size_t index);
    bool SetBool(size_t index, bool value);
    bool SetInt(size_t index, int value);
    bool SetDouble(size_t index, double value);
    bool SetString(size_t index, const CefString& value);
    bool SetBinary(size_t index, CefRefPtr<CefBinaryValue> value);
    bool SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value);
    bool SetList(size_t index, CefRefPtr<CefListValue> value);

private:
    friend class CefValue;
    friend class CefDictionaryValue;
    friend class CefValueBuilder;
    CefListValue() = default;
    ~CefListValue() override = default;
    bool Put(size_t index, CefRefPtr<CefValue> value);

    bool readOnly_ = false;
    std::vector<CefRefPtr<CefValue>> values_;
    IMPLEMENT_REFCOUNTING(CefListValue);
};

/*
 * Implements the engine's value tree. A CefValue holds one typed slot (bool, int, double, string,
 * binary, dictionary or list), and dictionaries and lists hold CefValue children. The typed
 * setters on containers wrap their input in a fresh CefValue and store it through Put, copying any
 * value, binary, dictionary or list they are given, so later edits by the caller do not reach the
 * tree. Getters return false, 0, an empty string or null for a missing entry or a different type.
 * SetReadOnly marks a node and its dictionary and list descendants so that setters return false,
 * and Copy does not carry that mark over.
 */
#include "platform/engine/CefValues.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// The largest list a setter grows to; an index beyond it is refused, so a
// stray index cannot ask for an enormous allocation.
constexpr size_t kMaxListSize = size_t(1) << 24;

// Null stays null, so SetValue with a null value fails in Put instead of storing anything.
CefRefPtr<CefValue> CopyOf(CefRefPtr<CefValue> value) {
    return value ? value->Copy() : nullptr;
}

}  // namespace

// ---- CefValue -------------------------------------------------------------------

CefRefPtr<CefValue> CefValue::Create() {
    return new CefValue();
}

// Every slot is cleared, not only the active one, so no child tree or string from a former type
// survives a type change.
void CefValue::Reset() {
    type_ = VTYPE_NULL;
    bool_ = false;
    int_ = 0;
    double_ = 0.0;
    string_.clear();
    binary_ = nullptr;
    dictionary_ = nullptr;
    list_ = nullptr;
}

bool CefValue::IsEqual(CefRefPtr<CefValue> that) {
    if (!that) return false;
    if (that.get() == this) return true;
    // Types must match exactly: an int 1 and a double 1.0 compare unequal, even though GetDouble
    // reads both as 1.0.
    if (type_ != that->type_) return false;
    switch (type_) {
        case VTYPE_INVALID:
        case VTYPE_NULL:
            return true;
        case VTYPE_BOOL:
            return bool_ == that->bool_;
        case VTYPE_INT:
            return int_ == that->int_;
        case VTYPE_DOUBLE:
            // Plain double comparison: a NaN equals no other value holding NaN; only the
            // same-object check above makes it equal.
            return double_ == that->double_;
        case VTYPE_STRING:
            return string_ == that->string_;
        case VTYPE_BINARY:
            // These slots are non-null for their type, because SetBinary, SetDictionary and
            // SetList store a copy only after a null check, and Copy copies them.
            return binary_->IsEqual(that->binary_);
        case VTYPE_DICTIONARY:
            return dictionary_->IsEqual(that->dictionary_);
        case VTYPE_LIST:
            return list_->IsEqual(that->list_);
    }
    return false;
}

// A deep copy: scalars are copied directly and each child tree is copied in turn, so editing the
// copy never changes this value.
CefRefPtr<CefValue> CefValue::Copy() {
    CefRefPtr<CefValue> copy = Create();
    copy->type_ = type_;
    copy->bool_ = bool_;
    copy->int_ = int_;
    copy->double_ = double_;
    copy->string_ = string_;
    if (binary_) copy->binary_ = binary_->Copy();
    // false keeps empty child dictionaries and lists, so the copy matches the original entry for
    // entry.
    if (dictionary_) copy->dictionary_ = dictionary_->Copy(false);
    if (list_) copy->list_ = list_->Copy();
    return copy;
}

void CefValue::SetReadOnly() {
    readOnly_ = true;
    // A binary slot has no read-only mark of its own; the flag set here is what guards SetBinary
    // on this value.
    if (dictionary_) dictionary_->SetReadOnly();
    if (list_) list_->SetReadOnly();
}

bool CefValue::GetBool() {
    // False for any other type, so a false bool cannot be told apart from a missing one without
    // GetType.
    return type_ == VTYPE_BOOL && bool_;
}
int CefValue::GetInt() {
    return type_ == VTYPE_INT ? int_ : 0;
}
double CefValue::GetDouble() {
    if (type_ == VTYPE_DOUBLE) return double_;
    // An int widens to a double: after SetInt(3), GetDouble returns 3.0 while GetInt on a double
    // always returns 0.
    if (type_ == VTYPE_INT) return int_;
    return 0.0;
}
CefString CefValue::GetString() {
    return type_ == VTYPE_STRING ? CefString(string_) : CefString();
}
CefRefPtr<CefBinaryValue> CefValue::GetBinary() {
    return type_ == VTYPE_BINARY ? binary_ : nullptr;
}
CefRefPtr<CefDictionaryValue> CefValue::GetDictionary() {
    return type_ == VTYPE_DICTIONARY ? dictionary_ : nullptr;
}
CefRefPtr<CefListValue> CefValue::GetList() {
    return type_ == VTYPE_LIST ? list_ : nullptr;
}

bool CefValue::SetNull() {
    if (readOnly_) return false;
    Reset();
    return true;
}

bool CefValue::SetBool(bool value) {
    if (readOnly_) return false;
    Reset();
    type_ = VTYPE_BOOL;
    bool_ = value;
    return true;
}

bool CefValue::SetInt(int value) {
    if (readOnly_) return false;
    Reset();
    type_ = VTYPE_INT;
    int_ = value;
    return true;
}

bool CefValue::SetDouble(double value) {
    if (readOnly_) return false;
    Reset();
    type_ = VTYPE_DOUBLE;
    double_ = value;
    return true;
}

bool CefValue::SetString(const CefString& value) {
    if (readOnly_) return false;
    Reset();
    type_ = VTYPE_STRING;
    string_ = value.ToString();
    return true;
}

bool CefValue::SetBinary(CefRefPtr<CefBinaryValue> value) {
    // A null binary is refused before Reset, so the current value survives; the copy is taken
    // before Reset for the same reason SetDictionary gives.
    if (readOnly_ || !value) return false;
    CefRefPtr<CefBinaryValue> copy = value->Copy();
    Reset();
    type_ = VTYPE_BINARY;
    binary_ = copy;
    return true;
}

bool CefValue::SetDictionary(CefRefPtr<CefDictionaryValue> value) {
    if (readOnly_ || !value) return false;
    // Copy first: `value` may be this value's own child.
    CefRefPtr<CefDictionaryValue> copy = value->Copy(false);
    Reset();
    type_ = VTYPE_DICTIONARY;
    dictionary_ = copy;
    return true;
}

bool CefValue::SetList(CefRefPtr<CefListValue> value) {
    if (readOnly_ || !value) return false;
    // Copying before Reset also lets a value be set to its own list.
    CefRefPtr<CefListValue> copy = value->Copy();
    Reset();
    type_ = VTYPE_LIST;
    list_ = copy;
    return true;
}

// ---- CefBinaryValue -------------------------------------------------------------

CefRefPtr<CefBinaryValue> CefBinaryValue::Create(const void* data, size_t data_size) {
    CefRefPtr<CefBinaryValue> value(new CefBinaryValue());
    // Null data or a zero size gives an empty binary.
    if (data && data_size) value->bytes_.assign(static_cast<const char*>(data), data_size);
    return value;
}

bool CefBinaryValue::IsEqual(CefRefPtr<CefBinaryValue> that) {
    return that && that->bytes_ == bytes_;
}

CefRefPtr<CefBinaryValue> CefBinaryValue::Copy() {
    return Create(bytes_.data(), bytes_.size());
}

size_t CefBinaryValue::GetData(void* buffer, size_t buffer_size, size_t data_offset) {
    // With 10 bytes stored, offset 4 and a 100-byte buffer copy 6 bytes; an offset of 10 or more,
    // or a null buffer, copies nothing.
    if (!buffer || data_offset >= bytes_.size()) return 0;
    const size_t count = std::min(buffer_size, bytes_.size() - data_offset);
    std::memcpy(buffer, bytes_.data() + data_offset, count);
    return count;
}

// ---- CefDictionaryValue ---------------------------------------------------------

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() {
    return new CefDictionaryValue();
}

bool CefDictionaryValue::IsEqual(CefRefPtr<CefDictionaryValue> that) {
    if (!that) return false;
    if (that.get() == this) return true;
    // Sizes are compared first, so the walk below can advance both iterators in step without
    // running past either end.
    if (values_.size() != that->values_.size()) return false;
    auto mine = values_.begin();
    auto theirs = that->values_.begin();
    for (; mine != values_.end(); ++mine, ++theirs) {
        // Entries are paired by position: each position must hold the same key and an equal value.
        if (mine->first != theirs->first || !mine->second->IsEqual(theirs->second)) return false;
    }
    return true;
}

// With exclusion on, {"a":{}, "b":[], "c":{"d":{}}, "e":1} copies to {"e":1}: "a" and "b" are
// empty, and "c" becomes empty once "d" is dropped.
CefRefPtr<CefDictionaryValue> CefDictionaryValue::Copy(bool exclude_empty_children) {
    CefRefPtr<CefDictionaryValue> copy = Create();
    for (const auto& entry : values_) {
        CefRefPtr<CefValue> child = entry.second->Copy();
        if (exclude_empty_children) {
            if (child->GetType() == VTYPE_DICTIONARY) {
                // The pruned copy is made from the original child and then replaces the unpruned
                // copy, so nested empty dictionaries are removed at every depth.
                CefRefPtr<CefDictionaryValue> inner = entry.second->GetDictionary()->Copy(true);
                if (inner->GetSize() == 0) continue;
                child->SetDictionary(inner);
            } else if (child->GetType() == VTYPE_LIST && child->GetList()->GetSize() == 0) {
                continue;
            }
        }
        copy->values_[entry.first] = child;
    }
    return copy;
}

void CefDictionaryValue::SetReadOnly() {
    readOnly_ = true;
    // Descendants are marked as well, so a child fetched with GetDictionary or GetList refuses
    // changes too.
    for (auto& entry : values_) entry.second->SetReadOnly();
}

bool CefDictionaryValue::Clear() {
    if (readOnly_) return false;
    values_.clear();
    return true;
}

bool CefDictionaryValue::GetKeys(KeyList& keys) {
    // Any previous contents of `keys` are discarded; the keys come in the dictionary's iteration
    // order.
    keys.clear();
    for (const auto& entry : values_) keys.push_back(entry.first);
    return true;
}

bool CefDictionaryValue::Remove(const CefString& key) {
    if (readOnly_) return false;
    // False when the key is absent, since erase then removes nothing.
    return values_.erase(key.ToString()) != 0;
}

cef_value_type_t CefDictionaryValue::GetType(const CefString& key) {
    auto it = values_.find(key.ToString());
    // A missing key reads as VTYPE_INVALID.
    return it == values_.end() ? VTYPE_INVALID : it->second->GetType();
}

CefRefPtr<CefValue> CefDictionaryValue::GetValue(const CefString& key) {
    auto it = values_.find(key.ToString());
    return it == values_.end() ? nullptr : it->second;
}

bool CefDictionaryValue::GetBool(const CefString& key) {
    CefRefPtr<CefValue> value = GetValue(key);
    // A missing key and a key of another type both give the same default.
    return value && value->GetBool();
}
int CefDictionaryValue::GetInt(const CefString& key) {
    CefRefPtr<CefValue> value = GetValue(key);
    return value ? value->GetInt() : 0;
}
double CefDictionaryValue::GetDouble(const CefString& key) {
    CefRefPtr<CefValue> value = GetValue(key);
    return value ? value->GetDouble() : 0.0;
}
CefString CefDictionaryValue::GetString(const CefString& key) {
    CefRefPtr<CefValue> value = GetValue(key);
    return value ? value->GetString() : CefString();
}
CefRefPtr<CefBinaryValue> CefDictionaryValue::GetBinary(const CefString& key) {
    CefRefPtr<CefValue> value = GetValue(key);
    return value ? value->GetBinary() : nullptr;
}
CefRefPtr<CefDictionaryValue> CefDictionaryValue::GetDictionary(const CefString& key) {
    CefRefPtr<CefValue> value = GetValue(key);
    return value ? value->GetDictionary() : nullptr;
}
CefRefPtr<CefListValue> CefDictionaryValue::GetList(const CefString& key) {
    CefRefPtr<CefValue> value = GetValue(key);
    return value ? value->GetList() : nullptr;
}

// Stores `value` itself rather than a copy; the setters below pass only fresh or copied values, so
// no node is shared with a caller.
bool CefDictionaryValue::Put(const CefString& key, CefRefPtr<CefValue> value) {
    if (readOnly_ || !value) return false;
    // An existing entry under the same key is replaced.
    values_[key.ToString()] = value;
    return true;
}

bool CefDictionaryValue::SetValue(const CefString& key, CefRefPtr<CefValue> value) {
    // The copy means later changes to the caller's value do not show up in the dictionary.
    return Put(key, CopyOf(value));
}
bool CefDictionaryValue::SetNull(const CefString& key) {
    return Put(key, CefValue::Create());
}
bool CefDictionaryValue::SetBool(const CefString& key, bool value) {
    CefRefPtr<CefValue> child = CefValue::Create();
    // The fresh child accepts the value, so only Put can fail here, and only when the dictionary
    // is read-only.
    child->SetBool(value);
    return Put(key, child);
}
bool CefDictionaryValue::SetInt(const CefString& key, int value) {
    CefRefPtr<CefValue> child = CefValue::Create();
    child->SetInt(value);
    return Put(key, child);
}
bool CefDictionaryValue::SetDouble(const CefString& key, double value) {
    CefRefPtr<CefValue> child = CefValue::Create();
    child->SetDouble(value);
    return Put(key, child);
}
bool CefDictionaryValue::SetString(const CefString& key, const CefString& value) {
    CefRefPtr<CefValue> child = CefValue::Create();
    child->SetString(value);
    return Put(key, child);
}
bool CefDictionaryValue::SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> value) {
    CefRefPtr<CefValue> child = CefValue::Create();
    // A null binary makes the child setter fail, and the short-circuit then leaves the dictionary
    // unchanged.
    return child->SetBinary(value) && Put(key, child);
}
bool CefDictionaryValue::SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value) {
    CefRefPtr<CefValue> child = CefValue::Create();
    return child->SetDictionary(value) && Put(key, child);
}
bool CefDictionaryValue::SetList(const CefString& key, CefRefPtr<CefListValue> value) {
    CefRefPtr<CefValue> child = CefValue::Create();
    return child->SetList(value) && Put(key, child);
}

// ---- CefListValue ---------------------------------------------------------------

CefRefPtr<CefListValue> CefListValue::Create() {
    return new CefListValue();
}

bool CefListValue::IsEqual(CefRefPtr<CefListValue> that) {
    if (!that) return false;
    if (that.get() == this) return true;
    // Lists compare element by element in order, so equal contents in a different order are
    // unequal.
    if (values_.size() != that->values_.size()) return false;
    for (size_t i = 0; i < values_.size(); ++i) {
        if (!values_[i]->IsEqual(that->values_[i])) return false;
    }
    return true;
}

CefRefPtr<CefListValue> CefListValue::Copy() {
    CefRefPtr<CefListValue> copy = Create();
    copy->values_.reserve(values_.size());
    // Each element is deep-copied, so the copy shares no child with this list.
    for (const auto& value : values_) copy->values_.push_back(value->Copy());
    return copy;
}

void CefListValue::SetReadOnly() {
    readOnly_ = true;
    for (auto& value : values_) value->SetReadOnly();
}

bool CefListValue::SetSize(size_t size) {
    // Growing from 1 to 3 adds two fresh values at indices 1 and 2; shrinking drops the tail.
    if (readOnly_ || size > kMaxListSize) return false;
    const size_t old = values_.size();
    values_.resize(size);
    // New slots get fresh values instead of null pointers, so every element is non-null, which
    // GetType, IsEqual and the getters rely on.
    for (size_t i = old; i < size; ++i) values_[i] = CefValue::Create();
    return true;
}

bool CefListValue::Clear() {
    if (readOnly_) return false;
    values_.clear();
    return true;
}

bool CefListValue::Remove(size_t index) {
    if (readOnly_ || index >= values_.size()) return false;
    // Later elements shift down by one: removing index 0 from [a, b] leaves [b].
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

cef_value_type_t CefListValue::GetType(size_t index) {
    // An index past the end reads as VTYPE_INVALID.
    return index < values_.size() ? values_[index]->GetType() : VTYPE_INVALID;
}

CefRefPtr<CefValue> CefListValue::GetValue(size_t index) {
    return index < values_.size() ? values_[index] : nullptr;
}

bool CefListValue::GetBool(size_t index) {
    CefRefPtr<CefValue> value = GetValue(index);
    return value && value->GetBool();
}
int CefListValue::GetInt(size_t index) {
    CefRefPtr<CefValue> value = GetValue(index);
    return value ? value->GetInt() : 0;
}
double CefListValue::GetDouble(size_t index) {
    CefRefPtr<CefValue> value = GetValue(index);
    return value ? value->GetDouble() : 0.0;
}
CefString CefListValue::GetString(size_t index) {
    CefRefPtr<CefValue> value = GetValue(index);
    return value ? value->GetString() : CefString();
}
CefRefPtr<CefBinaryValue> CefListValue::GetBinary(size_t index) {
    CefRefPtr<CefValue> value = GetValue(index);
    return value ? value->GetBinary() : nullptr;
}
CefRefPtr<CefDictionaryValue> CefListValue::GetDictionary(size_t index) {
    CefRefPtr<CefValue> value = GetValue(index);
    return value ? value->GetDictionary() : nullptr;
}
CefRefPtr<CefListValue> CefListValue::GetList(size_t index) {
    CefRefPtr<CefValue> value = GetValue(index);
    return value ? value->GetList() : nullptr;
}

bool CefListValue::Put(size_t index, CefRefPtr<CefValue> value) {
    // An index below kMaxListSize means index + 1 fits the limit, so the SetSize call below cannot
    // be refused.
    if (readOnly_ || !value || index >= kMaxListSize) return false;
    // Writing past the end grows the list: Put(5) on an empty list gives size 6, with fresh values
    // at 0 to 4.
    if (index >= values_.size()) SetSize(index + 1);
    values_[index] = value;
    return true;
}

bool CefListValue::SetValue(size_t index, CefRefPtr<CefValue> value) {
    // The copy means later changes to the caller's value do not show up in the list.
    return Put(index, CopyOf(value));
}
bool CefListValue::SetNull(size_t index) {
    return Put(index, CefValue::Create());
}
bool CefListValue::SetBool(size_t index, bool value) {
    CefRefPtr<CefValue> child = CefValue::Create();
    child->SetBool(value);
    return Put(index, child);
}
bool CefListValue::SetInt(size_t index, int value) {
    CefRefPtr<CefValue> child = CefValue::Create();
    child->SetInt(value);
    return Put(index, child);
}
bool CefListValue::SetDouble(size_t index, double value) {
    CefRefPtr<CefValue> child = CefValue::Create();
    child->SetDouble(value);
    return Put(index, child);
}
bool CefListValue::SetString(size_t index, const CefString& value) {
    CefRefPtr<CefValue> child = CefValue::Create();
    child->SetString(value);
    return Put(index, child);
}
bool CefListValue::SetBinary(size_t index, CefRefPtr<CefBinaryValue> value) {
    CefRefPtr<CefValue> child = CefValue::Create();
    return child->SetBinary(value) && Put(index, child);
}
bool CefListValue::SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value) {
    CefRefPtr<CefValue> child = CefValue::Create();
    return child->SetDictionary(value) && Put(index, child);
}
bool CefListValue::SetList(size_t index, CefRefPtr<CefListValue> value) {
    CefRefPtr<CefValue> child = CefValue::Create();
    return child->SetList(value) && Put(index, child);
}

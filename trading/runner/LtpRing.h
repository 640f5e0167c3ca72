// LtpRing: a double-ended queue of plain values in one growing ring buffer, for
// the trend windows' running maxima and minima (LtpWindowSums). Pushing and
// popping at either end cost a few instructions and no allocation once the
// ring has grown to the largest length it has held (it doubles when full and
// never shrinks; clear() keeps the room).
//
// `T` must be trivially copyable. A plain value without a lock.
#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

template <typename T>
class LtpRing {
    static_assert(std::is_trivially_copyable<T>::value, "the ring copies its values as bytes");

public:
    bool empty() const { return count == 0; }
    size_t size() const { return count; }
    // The oldest and the newest value; the ring must not be empty.
    const T& front() const { return slots[head]; }
    const T& back() const { return slots[(head + count - 1) & mask()]; }

    void push_back(const T& value) {
        if (count == slots.size()) grow();
        slots[(head + count) & mask()] = value;
        ++count;
    }
    // The ring must not be empty.
    void pop_back() { --count; }
    void pop_front() {
        head = (head + 1) & mask();
        --count;
    }
    void clear() {
        head = 0;
        count = 0;
    }

private:
    size_t mask() const { return slots.size() - 1; }
    // Doubles the room (first to 8), the values kept in order from slot 0.
    void grow() {
        std::vector<T> larger(slots.empty() ? 8 : slots.size() * 2);
        for (size_t i = 0; i < count; ++i) larger[i] = slots[(head + i) & mask()];
        slots.swap(larger);
        head = 0;
    }

    std::vector<T> slots;  // a power of two in size, or empty
    size_t head = 0;       // slot of the front value
    size_t count = 0;
};

#pragma once

#include <atomic>

// A value made on first use by whichever thread asks first, without a lock:
// threads that race all make it and all but the first drop theirs, so making
// it must have no effect besides its result, or only one that may repeat.
// Every later read is one atomic load.
template <typename T> class LazyValue {
public:
    LazyValue() = default;
    LazyValue(const LazyValue&) = delete;
    LazyValue& operator=(const LazyValue&) = delete;
    ~LazyValue() { delete m_value.load(std::memory_order_acquire); }

    template <typename Make> const T& get(Make make) const
    {
        return get(make, [](const T&) {});
    }

    // The same for a making whose effect must not repeat: a thread that lost
    // the race undoes it on the value it made before dropping that.
    template <typename Make, typename Undo> const T& get(Make make, Undo undo) const
    {
        const T* value = m_value.load(std::memory_order_acquire);
        if (value != nullptr)
            return *value;
        const T* made = new T(make());
        if (m_value.compare_exchange_strong(value, made, std::memory_order_acq_rel, std::memory_order_acquire))
            return *made;
        undo(*made);
        delete made;
        return *value;
    }

    // The value when it is made, else null.
    const T* made() const { return m_value.load(std::memory_order_acquire); }

    bool isMade() const { return m_value.load(std::memory_order_acquire) != nullptr; }

private:
    mutable std::atomic<const T*> m_value { nullptr };
};

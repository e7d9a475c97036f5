/*
 * Intrusive reference counting for shared objects. A class derives from the interface and takes
 * its counter and overrides from IMPLEMENT_REFCOUNTING; CefRefPtr then calls AddRef when it takes
 * hold of an object and Release when it lets go. The count starts at zero, so the first CefRefPtr
 * brings it to 1, and the one that drops it back to zero deletes the object.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

// Every object that the layer and its callers share is reference counted:
// an atomic count, AddRef and Release, deletion when the count reaches zero.
class CefBaseRefCounted {
public:
    virtual void AddRef() const = 0;
    virtual bool Release() const = 0;
    virtual bool HasOneRef() const = 0;
    virtual bool HasAtLeastOneRef() const = 0;

protected:
    // Protected, so holders cannot delete through the interface and have to go through Release.
    virtual ~CefBaseRefCounted() = default;
};

// fetch_sub yields the count before the subtraction: at 2 Release answers false, at 1 it answers
// true and the caller must delete. The acquire-release order makes writes by threads that dropped
// their references earlier visible before that deletion. AddRef can be relaxed because it only
// raises the count.
class CefRefCount {
public:
    void AddRef() const { m_count.fetch_add(1, std::memory_order_relaxed); }
    // True when this call dropped the last reference.
    bool Release() const { return m_count.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    bool HasOneRef() const { return m_count.load(std::memory_order_acquire) == 1; }
    bool HasAtLeastOneRef() const { return m_count.load(std::memory_order_acquire) >= 1; }

private:
    // Mutable because AddRef and Release are const, which lets const objects be counted too.
    mutable std::atomic<std::int32_t> m_count { 0 };
};

// Belongs at the end of a class body: it leaves the access level at private, and the semicolon
// after its use completes the ref_count_ declaration. Release touches no member after the delete,
// since the object is gone by then.
#define IMPLEMENT_REFCOUNTING(ClassName)                                                                                                   \
public:                                                                                                                                    \
    void AddRef() const override { ref_count_.AddRef(); }                                                                                  \
    bool Release() const override                                                                                                          \
    {                                                                                                                                      \
        if (ref_count_.Release()) {                                                                                                        \
            delete static_cast<const ClassName*>(this);                                                                                    \
            return true;                                                                                                                   \
        }                                                                                                                                  \
        return false;                                                                                                                      \
    }                                                                                                                                      \
    bool HasOneRef() const override { return ref_count_.HasOneRef(); }                                                                     \
    bool HasAtLeastOneRef() const override { return ref_count_.HasAtLeastOneRef(); }                                                       \
                                                                                                                                           \
private:                                                                                                                                   \
    CefRefCount ref_count_

template <class T> using CefRawPtr = T*;

// A counted reference: holds one reference to its object while it points at it.
template <class T> class CefRefPtr {
public:
    CefRefPtr() = default;
    CefRefPtr(std::nullptr_t) { }
    // Implicit, so the result of new can be passed directly where a CefRefPtr is expected.
    CefRefPtr(T* p)
        : m_ptr(p)
    {
        if (m_ptr)
            m_ptr->AddRef();
    }
    CefRefPtr(const CefRefPtr& other)
        : CefRefPtr(other.m_ptr)
    {
    }
    // Takes over the source's reference without changing the count; clearing the source keeps its
    // destructor from releasing that reference.
    CefRefPtr(CefRefPtr&& other) noexcept
        : m_ptr(other.m_ptr)
    {
        other.m_ptr = nullptr;
    }
    // Compiles only where U* converts to T*, as from a derived class to its base.
    template <class U>
    CefRefPtr(const CefRefPtr<U>& other)
        : CefRefPtr(other.get())
    {
    }
    ~CefRefPtr()
    {
        if (m_ptr)
            m_ptr->Release();
    }

    CefRefPtr& operator=(T* p)
    {
        // The new reference comes first: assigning an object with count 1 to its own pointer goes
        // 1, 2, 1, whereas releasing first would delete it. m_ptr is also updated before the old
        // Release, because a destructor run there may reach this pointer again.
        if (p)
            p->AddRef();
        T* old = m_ptr;
        m_ptr = p;
        if (old)
            old->Release();
        return *this;
    }
    // Safe on itself: operator=(T*) takes its reference before it drops the old one.
    CefRefPtr& operator=(const CefRefPtr& other) { return *this = other.m_ptr; } // NOLINT(bugprone-unhandled-self-assignment)
    CefRefPtr& operator=(CefRefPtr&& other) noexcept
    {
        // Without this test a self-move would null m_ptr and release the object it still needs.
        if (this != &other) {
            T* old = m_ptr;
            m_ptr = other.m_ptr;
            other.m_ptr = nullptr;
            if (old)
                old->Release();
        }
        return *this;
    }
    template <class U> CefRefPtr& operator=(const CefRefPtr<U>& other) { return *this = other.get(); }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    // Allows null tests and raw-pointer arguments; the pointer handed out carries no reference of
    // its own.
    operator T*() const { return m_ptr; }

private:
    T* m_ptr = nullptr;
};

#pragma once
// Reference counting for the objects Hatch hands to the 7-Zip library, and a holder for the
// library's own objects.
#include "sevenzip/sevenzip_abi.h"

#include <atomic>
#include <utility>

namespace hatch {

/// Base of every object given to the library: one atomic count shared by all its interfaces; the
/// object deletes itself when the count falls to 0. Derived classes answer QueryInterface.
template <class Derived, class... Interfaces>
class ComObject : public Interfaces... {
public:
    abi::ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    abi::ULONG Release() override {
        const abi::ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }
    virtual ~ComObject() = default; // appended after the interface slots, so the layout stays intact

protected:
    template <class Interface>
    abi::HRESULT answer(Interface* self, void** out) {
        *out = self;
        AddRef();
        return abi::S_OK;
    }

private:
    std::atomic<abi::ULONG> refs_{0};
};

/// Owns one reference to a library or own object.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    /// Takes a new reference (AddRef) to p.
    explicit ComPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~ComPtr() { reset(); }

    /// Adopts a reference the caller already owns (objects returned by the library).
    static ComPtr adopt(T* p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    void reset() {
        if (p_) std::exchange(p_, nullptr)->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    /// Hands out a new reference (for out-parameters the library will release).
    T* addRefed() const {
        if (p_) p_->AddRef();
        return p_;
    }

private:
    T* p_ = nullptr;
};

} // namespace hatch

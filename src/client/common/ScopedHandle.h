// Owns one kernel handle. Some calls answer INVALID_HANDLE_VALUE and others null on
// failure, so both count as no handle.
#pragma once

#include <windows.h>

class ScopedHandle {
  public:
    explicit ScopedHandle(HANDLE h = nullptr) : h_(h) {}
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ScopedHandle(ScopedHandle&& other) noexcept : h_(other.release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~ScopedHandle() { reset(); }

    explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }
    HANDLE* out() {
        reset();
        return &h_;
    }
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    // Closes the handle held, if any, and takes `h`; false when the close failed.
    bool reset(HANDLE h = nullptr) {
        const bool ok = !*this || CloseHandle(h_) != FALSE;
        h_ = h;
        return ok;
    }

  private:
    HANDLE h_;
};

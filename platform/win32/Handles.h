#pragma once
// Small owning wrappers: every handle the Win32 services take from the system is closed by the object
// that holds it, on every path out.
#include "platform/win32/Windows.h"

#include <utility>

namespace platform::win32 {

template <typename T, typename Traits>
class Owned {
  public:
    Owned() = default;
    explicit Owned(T value) : value_(value) {}
    ~Owned() { reset(); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : value_(std::exchange(other.value_, Traits::Invalid())) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            reset();
            value_ = std::exchange(other.value_, Traits::Invalid());
        }
        return *this;
    }

    T get() const { return value_; }
    // Hands the value over without closing it.
    T release() { return std::exchange(value_, Traits::Invalid()); }
    explicit operator bool() const { return Traits::Valid(value_); }
    void reset(T value = Traits::Invalid()) {
        if (Traits::Valid(value_)) Traits::Close(value_);
        value_ = value;
    }

  private:
    T value_ = Traits::Invalid();
};

// A kernel object (file, process, mutex, snapshot); the system reports failure with either NULL
// or INVALID_HANDLE_VALUE, depending on the call.
struct KernelTraits {
    static HANDLE Invalid() { return nullptr; }
    static bool Valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { ::CloseHandle(h); }
};
using Handle = Owned<HANDLE, KernelTraits>;

// A directory search of FindFirstFileW.
struct FindTraits {
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { ::FindClose(h); }
};
using FindHandle = Owned<HANDLE, FindTraits>;

// Memory that a system call allocated for its caller with LocalAlloc.
struct LocalTraits {
    static void* Invalid() { return nullptr; }
    static bool Valid(void* p) { return p != nullptr; }
    static void Close(void* p) { ::LocalFree(p); }
};
using LocalMemory = Owned<void*, LocalTraits>;

} // namespace platform::win32

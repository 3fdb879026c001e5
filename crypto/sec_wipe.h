// Wiping secrets. A memset of a buffer that is about to die is a dead store
// that the optimiser may drop, so copies of keys, passwords, tickets and PINs
// are wiped with sec_wipe, which rests on explicit_bzero: its contract is
// that the zeroing happens even when nothing reads the bytes again.
// tools/check-secret-wipes keeps plain memsets off buffers named as secrets.
// No state; any thread.
#pragma once
#include <cstddef>
#include <type_traits>

// Zeroes n bytes at p; p may be null when n is 0.
void sec_wipe(void* p, size_t n);

// Wipes one object (an array or a struct, never through a pointer) when the
// scope ends, so that every return of a function holding a secret copy
// wipes it.
class SecWipe {
public:
    template <class T>
    explicit SecWipe(T& obj) : p_(&obj), n_(sizeof obj)
    {
        static_assert(!std::is_pointer_v<T>, "wipe what the pointer points at: SecWipe(p, n)");
    }
    SecWipe(void* p, size_t n) : p_(p), n_(n) {}
    ~SecWipe() { sec_wipe(p_, n_); }
    SecWipe(const SecWipe&) = delete;
    SecWipe& operator=(const SecWipe&) = delete;

private:
    void* p_;
    size_t n_;
};

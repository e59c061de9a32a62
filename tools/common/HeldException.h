#pragma once

#include <exception>

namespace qimtool
{
// Exceptions must not unwind through a C library (libFLAC, libsndfile, libmpg123, libopusenc):
// a callback the library calls runs its work through run(), which keeps whatever it throws, and
// the code that called the library rethrows it once the library has returned.
class HeldException
{
public:
    // Runs `work`; false (and the exception kept, the first one only) if it threw.
    template <typename Work> bool run(Work&& work) noexcept
    {
        try
        {
            work();
            return true;
        }
        catch (...)
        {
            if (held == nullptr)
                held = std::current_exception();
            return false;
        }
    }

    bool holding() const { return held != nullptr; }

    void rethrow() const
    {
        if (held != nullptr)
            std::rethrow_exception(held);
    }

private:
    std::exception_ptr held;
};
} // namespace qimtool

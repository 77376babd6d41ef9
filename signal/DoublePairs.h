#pragma once
#include <cstring>

// Two doubles added and multiplied side by side (GCC's vector extension,
// SSE2 on x86-64): each lane rounds exactly as a scalar double would.
namespace double_pairs {

typedef double v2d __attribute__((vector_size(16)));

inline v2d load2(const double* p)
{
    v2d v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store2(double* p, v2d v)
{
    std::memcpy(p, &v, sizeof v);
}

inline v2d splat(double x)
{
    return v2d{x, x};
}

} // namespace double_pairs

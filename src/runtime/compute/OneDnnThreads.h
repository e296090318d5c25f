#pragma once

#include <omp.h>

namespace kestrune::runtime {

// While alive, oneDNN calls on this thread run on this thread alone. oneDNN (built with OpenMP)
// would otherwise open an OpenMP team of its own from every thread of our pool, and from inside an
// inactive OpenMP region it would start brand-new threads on every call; our WorkerPool does the
// splitting instead.
class OneDnnOnThisThread {
public:
    OneDnnOnThisThread()
        : saved_(omp_get_max_threads())
    {
        if (saved_ != 1)
            omp_set_num_threads(1);
    }
    ~OneDnnOnThisThread()
    {
        if (saved_ != 1)
            omp_set_num_threads(saved_);
    }
    OneDnnOnThisThread(const OneDnnOnThisThread&) = delete;
    OneDnnOnThisThread& operator=(const OneDnnOnThisThread&) = delete;

private:
    int saved_;
};

} // namespace kestrune::runtime

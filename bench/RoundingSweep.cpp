// Every float the harmonic generator's exp and tanh can be given, through every
// maths path this processor can run, checked against the correctly rounded
// result. Not a test: a full sweep takes minutes. Run it after any change to
// the maths (dsp/simd/) and put its figures in the README:
//
//     build/bench/sorvane_rounding_sweep
//
// With --stride N it takes every Nth bit pattern instead (0, N, 2N, ...), an
// even spread over every sign and binade that an emulated processor can get
// through in the time of a test run.
//
// The correctly rounded float is taken from long double (64-bit mantissa)
// expl and tanhl, rounded once: that settles every input whose exact result
// is not within about 2^-63 of a midpoint between two floats, where the
// chance of meeting one among 2^32 inputs is below one in a thousand. NaN
// inputs must give NaN. It prints, per path, how many inputs were not
// correctly rounded and the first few of them, and exits with 1 if any were.

#include "dsp/simd/MathsPath.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using sorvane::MathsPath;

    float fromBits (std::uint32_t bits)     { float f; std::memcpy (&f, &bits, 4); return f; }
    std::uint32_t toBits (float f)          { std::uint32_t b; std::memcpy (&b, &f, 4); return b; }

    bool same (float a, float b)            { return (std::isnan (a) && std::isnan (b)) || toBits (a) == toBits (b); }

    struct Function
    {
        const char* name;
        void (*block) (MathsPath, const float*, float*, int) noexcept;
        long double (*exact) (long double);
    };

    // The inputs a path got wrong: how many, and the first few.
    struct Tally
    {
        static constexpr int kept = 8;
        std::atomic<std::uint64_t> wrong { 0 };
        std::atomic<std::uint32_t> inputs[kept] {};
    };

    constexpr std::uint64_t allInputs = std::uint64_t { 1 } << 32;

    // Counts, for one function, the inputs on which each path's float is not
    // the correctly rounded one. Two threads share the inputs.
    void sweep (const Function& function, std::uint64_t stride, const std::vector<MathsPath>& paths, std::vector<Tally>& tallies)
    {
        const auto total = (allInputs + stride - 1) / stride;
        constexpr int chunk = 1 << 16;
        std::atomic<std::uint64_t> next { 0 };

        const auto work = [&]
        {
            std::vector<float> in (chunk), out (chunk), exact (chunk);

            for (;;)
            {
                const auto start = next.fetch_add (chunk);

                if (start >= total)
                    return;

                const auto count = (int) std::min<std::uint64_t> (chunk, total - start);

                for (int i = 0; i < count; ++i)
                {
                    in[(size_t) i] = fromBits ((std::uint32_t) ((start + (std::uint64_t) i) * stride));
                    exact[(size_t) i] = (float) function.exact ((long double) in[(size_t) i]);
                }

                for (size_t p = 0; p < paths.size(); ++p)
                {
                    function.block (paths[p], in.data(), out.data(), count);

                    for (int i = 0; i < count; ++i)
                    {
                        if (! same (out[(size_t) i], exact[(size_t) i]))
                        {
                            if (const auto n = tallies[p].wrong++; n < Tally::kept)
                                tallies[p].inputs[n] = toBits (in[(size_t) i]);
                        }
                    }
                }
            }
        };

        std::thread helper (work);
        work();
        helper.join();
    }

    const char* nameOf (MathsPath path)
    {
        switch (path)
        {
            case MathsPath::reference: return "reference";
            case MathsPath::sse2:      return "sse2";
            case MathsPath::avx2:      return "avx2";
            case MathsPath::avx512:    return "avx512";
            case MathsPath::neon:      return "neon";
        }

        return "?";
    }
}

// With names ("exp", "tanh"), sweeps only those functions; --stride N takes
// every Nth input.
int main (int argc, char* argv[])
{
    std::vector<MathsPath> paths;

    for (auto path : { MathsPath::reference, MathsPath::sse2, MathsPath::avx2, MathsPath::avx512, MathsPath::neon })
        if (sorvane::isAvailable (path))
            paths.push_back (path);

    const Function functions[] {
        { "exp",  sorvane::expBlock,  [] (long double x) { return std::exp (x); } },
        { "tanh", sorvane::tanhBlock, [] (long double x) { return std::tanh (x); } },
    };

    std::uint64_t stride = 1;
    std::vector<std::string> names;

    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--stride") == 0 && i + 1 < argc)
            stride = std::strtoull (argv[++i], nullptr, 10);
        else
            names.emplace_back (argv[i]);
    }

    if (stride < 1 || stride >= allInputs)
    {
        std::fprintf (stderr, "usage: %s [--stride N] [exp] [tanh], N from 1 to 2^32 - 1\n", argv[0]);
        return 2;
    }

    if (stride == 1)
        std::printf ("All 2^32 float inputs, each path against the correctly rounded result\n");
    else
        std::printf ("One in every %" PRIu64 " of the 2^32 float inputs (%" PRIu64 " of them), each path against the correctly rounded result\n",
                     stride, (allInputs + stride - 1) / stride);

    int failures = 0;

    for (const auto& function : functions)
    {
        if (! names.empty() && std::find (names.begin(), names.end(), function.name) == names.end())
            continue;

        const auto began = std::chrono::steady_clock::now();
        std::vector<Tally> tallies (paths.size());
        sweep (function, stride, paths, tallies);
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();

        for (size_t p = 0; p < paths.size(); ++p)
        {
            const auto wrong = tallies[p].wrong.load();
            std::printf ("  %-4s  %-9s  %" PRIu64 " inputs not correctly rounded", function.name, nameOf (paths[p]), wrong);

            for (std::uint64_t n = 0; n < std::min<std::uint64_t> (wrong, Tally::kept); ++n)
                std::printf ("%s %.9g", n == 0 ? ":" : ",", (double) fromBits (tallies[p].inputs[n]));

            std::printf ("\n");
            failures += wrong > 0 ? 1 : 0;
        }

        std::printf ("  %-4s  swept in %.0f s\n", function.name, seconds);
    }

    return failures == 0 ? 0 : 1;
}

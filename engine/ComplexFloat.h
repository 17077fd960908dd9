#pragma once

// A complex value of the engine: a plain pair of single-precision floats.
// `ComplexFloat{}` is (0, 0), so zero-filled arrays are arrays of zeros.
// Arrays of ComplexFloat are laid out as re, im, re, im, ... ("interleaved");
// the transforms also use an array of N of them as N real parts followed by N
// imaginary parts ("split form").
//
// All engine complex arithmetic goes through these helpers, in float, so every
// caller rounds the same way. Pure functions; safe on any thread.
struct ComplexFloat
{
    float re;
    float im;
};

/** a × conj(b). */
inline ComplexFloat multiplyConjugate (ComplexFloat a, ComplexFloat b)
{
    return { a.re * b.re + a.im * b.im, a.im * b.re - a.re * b.im };
}

/** |z|², summed imaginary square first. */
inline float squaredMagnitude (ComplexFloat z)
{
    return z.im * z.im + z.re * z.re;
}

/** a × b. */
inline ComplexFloat complexMultiply (ComplexFloat a, ComplexFloat b)
{
    return { a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re };
}

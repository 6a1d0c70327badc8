/*
 * A digest of R values: 64 bits that change when any value changes, so
 * that a fitted object edited after fitting is told from the one that was
 * written.
 *
 * The values are read as a stream of 64-bit words, spread over four lanes
 * that each take a word as acc = rotl(acc + w P2, 31) P1 (the round of a
 * multiply-rotate hash: every bit of w reaches every bit of acc within a
 * few rounds, so flipping the signs of many doubles, or swapping two of
 * them, does not cancel), then merged and mixed by a final avalanche. It
 * guards against edits and damage, not against a forger: it is no
 * cryptographic hash.
 *
 * The words are those of the values, not of the bytes in memory, so that
 * a fit saved on one machine and read on another digests alike:
 *   - a double: its IEEE bits as a 64-bit integer (NA and NaN keep their
 *     own bits; saveRDS and readRDS keep them too);
 *   - an integer or logical: the bits of the double of the same value, so
 *     that an integer vector and the doubles of its values digest alike
 *     (NA as R's NA_real_);
 *   - a string: a mark for NA, else its length and its bytes in UTF-8,
 *     eight to a word, first byte lowest; a name written in latin1 and the
 *     same name in UTF-8 digest alike;
 *   - a list: its length, its names and then its elements, in order;
 *   - NULL: a mark of its own.
 * Each vector starts with a word of its kind and its length, so that
 * values moved from one vector into the next change the stream.
 * Attributes other than the names of a list are not read.
 *
 * Beside it, the quick test that two character vectors hold the very same
 * strings: R keeps one copy of each string (its global cache of CHARSXPs),
 * so vectors built from the same names point at the same cells, and a
 * comparison of the pointers, eight bytes a name in one run of memory,
 * tells them equal without reading a string. Cells that differ may still
 * hold equal text (another encoding of the same name), and attributes are
 * not read: the test then does not decide, and the caller compares the
 * vectors.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <R_ext/Memory.h>
#include <Rinternals.h>

#include "digest.h"

namespace
{

const std::uint64_t P1 = 0x9E3779B185EBCA87ULL;
const std::uint64_t P2 = 0xC2B2AE3D27D4EB4FULL;
const std::uint64_t P3 = 0x165667B19E3779F9ULL;

inline std::uint64_t rotl(std::uint64_t x, int r)
{
    return (x << r) | (x >> (64 - r));
}

/* The running digest: four lanes, the next lane to take a word, and the
 * number of words taken. */
struct Digest {
    std::uint64_t lane[4] = {P1 + P2, P2, 0, 0 - P1};
    unsigned next = 0;
    std::uint64_t words = 0;

    void take(std::uint64_t w)
    {
        std::uint64_t &acc = lane[next];
        acc = rotl(acc + w * P2, 31) * P1;
        next = (next + 1) & 3u;
        ++words;
    }

    std::uint64_t value() const
    {
        std::uint64_t h =
            rotl(lane[0], 1) + rotl(lane[1], 7) + rotl(lane[2], 12) + rotl(lane[3], 18);
        for (std::uint64_t acc : lane)
            h = (h ^ (rotl(acc * P2, 31) * P1)) * P1 + P3;
        h ^= words;
        h ^= h >> 33;
        h *= P2;
        h ^= h >> 29;
        h *= P3;
        h ^= h >> 32;
        return h;
    }
};

/* Marks of the kinds of values, in the top byte of a vector's first word. */
enum Kind : std::uint64_t {
    null_kind = 1,
    number_kind = 2,
    string_kind = 3,
    list_kind = 4,
    other_kind = 5
};

const std::uint64_t NA_STRING_MARK = 0xFFFFFFFFFFFFFFFFULL;

void take_header(Digest &d, Kind kind, R_xlen_t n)
{
    d.take(((std::uint64_t)kind << 56) ^ (std::uint64_t)n);
}

void take_double(Digest &d, double x)
{
    std::uint64_t w;
    std::memcpy(&w, &x, sizeof w);
    d.take(w);
}

void take_bytes(Digest &d, const char *s, std::size_t n)
{
    d.take((std::uint64_t)n);
    for (std::size_t k = 0; k < n; k += 8) {
        std::uint64_t w = 0;
        for (std::size_t b = 0; b < 8 && k + b < n; ++b)
            w |= (std::uint64_t)(unsigned char)s[k + b] << (8 * b);
        d.take(w);
    }
}

bool ascii(const char *s, std::size_t n)
{
    for (std::size_t k = 0; k < n; ++k)
        if ((unsigned char)s[k] >= 0x80) return false;
    return true;
}

/* Bytes marked as bytes have no encoding and are taken as they are. */
void take_string(Digest &d, SEXP s)
{
    if (s == NA_STRING) {
        d.take(NA_STRING_MARK);
        return;
    }
    const char *c = CHAR(s);
    const std::size_t n = (std::size_t)LENGTH(s);
    cetype_t ce = Rf_getCharCE(s);
    if (ce == CE_UTF8 || ce == CE_BYTES || ascii(c, n)) {
        take_bytes(d, c, n);
        return;
    }
    const void *vmax = vmaxget();
    const char *u = Rf_translateCharUTF8(s);
    take_bytes(d, u, std::strlen(u));
    vmaxset(vmax);
}

void take_value(Digest &d, SEXP x)
{
    const R_xlen_t n = Rf_xlength(x);
    switch (TYPEOF(x)) {
    case NILSXP:
        take_header(d, null_kind, 0);
        return;
    case REALSXP: {
        take_header(d, number_kind, n);
        const double *v = REAL(x);
        for (R_xlen_t i = 0; i < n; ++i)
            take_double(d, v[i]);
        return;
    }
    case INTSXP:
    case LGLSXP: {
        take_header(d, number_kind, n);
        const int *v = TYPEOF(x) == INTSXP ? INTEGER(x) : LOGICAL(x);
        for (R_xlen_t i = 0; i < n; ++i)
            take_double(d, v[i] == NA_INTEGER ? NA_REAL : (double)v[i]);
        return;
    }
    case STRSXP:
        take_header(d, string_kind, n);
        for (R_xlen_t i = 0; i < n; ++i)
            take_string(d, STRING_ELT(x, i));
        return;
    case VECSXP: {
        take_header(d, list_kind, n);
        SEXP names = Rf_getAttrib(x, R_NamesSymbol);
        take_value(d, names);
        for (R_xlen_t i = 0; i < n; ++i)
            take_value(d, VECTOR_ELT(x, i));
        return;
    }
    default:
        /* A value of another type digests as its type alone. */
        take_header(d, other_kind, (R_xlen_t)TYPEOF(x));
        return;
    }
}

} // namespace

SEXP hq_digest(SEXP parts)
{
    Digest d;
    take_value(d, parts);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", (unsigned long long)d.value());
    return Rf_mkString(text);
}

SEXP hq_same_strings(SEXP x, SEXP y)
{
    if (TYPEOF(x) != STRSXP || TYPEOF(y) != STRSXP || XLENGTH(x) != XLENGTH(y) ||
        ATTRIB(x) != R_NilValue || ATTRIB(y) != R_NilValue)
        return Rf_ScalarLogical(NA_LOGICAL);
    if (x == y) return Rf_ScalarLogical(TRUE);
    const R_xlen_t n = XLENGTH(x);
    if (n == 0) return Rf_ScalarLogical(TRUE);
    const SEXP *a = STRING_PTR_RO(x), *b = STRING_PTR_RO(y);
    const bool same = std::memcmp(a, b, (std::size_t)n * sizeof(SEXP)) == 0;
    return Rf_ScalarLogical(same ? TRUE : NA_LOGICAL);
}

/* The read of binary training data held equal to a literal scan on random
 * data: the per-class counts of ones of every column (and, where missing
 * values are allowed, of its NAs and their total), and the first fault
 * (a value other than 0 and 1; a column pointer or row index that breaks a
 * sparse matrix) in the order of the columns, for dense columns of ints and
 * doubles, as a matrix or as separate columns, and for sparse columns with
 * double, logical or no values; on one thread and on several, in one chunk
 * or in many. */
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Rinternals.h>

#include "count.h"

// Holds count_dense and count_sparse to plain reference scans. Random data goes to scan_dense or
// scan_sparse, which fill an Expected, and to read_dense or read_sparse, which lay the same data
// out in a chosen storage and collect the library's answer in a ReadResult. Findings are compared
// on every kind of input, counts just where the scan finds no fault. The last test raises R's
// interrupt flag, declared here, by hand and has to leave it at zero for whatever runs next.
extern "C" int R_interrupts_pending;

namespace
{

/* ---- The literal scan. ---- */

struct Expected {
    // Slot j of each vector belongs to column j. The same struct carries the reference answer and,
    // inside ReadResult, the library's.
    std::vector<int> count0, count1, missing0, missing1;
    double n_missing = 0.0;
    count::Finding found;
};

bool is01(double v)
{
    // -0.0 compares equal to 0.0 and passes; NaN compares equal to nothing and fails, so callers
    // test for missing values separately.
    return v == 0.0 || v == 1.0;
}

/* Dense data as doubles (ints converted exactly, NA_INTEGER to NaN); with
 * allow_missing a NaN is a missing value, else a fault. */
Expected scan_dense(const std::vector<std::vector<double>> &cols,
                    const std::vector<int> &cls, bool allow_missing = false)
{
    // Columns and then rows are visited in ascending order and the first fault is kept, so the
    // finding is the lowest column and, within it, the lowest row. The scan goes on after a fault,
    // so the vectors still get one entry per column.
    Expected e;
    e.found = {count::Fault::none, -1, -1};
    for (std::size_t j = 0; j < cols.size(); ++j) {
        int c0 = 0, c1 = 0, m0 = 0, m1 = 0;
        for (std::size_t r = 0; r < cols[j].size(); ++r) {
            double v = cols[j][r];
            bool missing = allow_missing && std::isnan(v);
            // For dense data the entry of a finding is the row within the column.
            if (!is01(v) && !missing && e.found.fault == count::Fault::none)
                e.found = {count::Fault::value, (std::ptrdiff_t)j, (std::ptrdiff_t)r};
            // Class 1 goes to the second count and any other class value to the first.
            if (v == 1.0) (cls[r] == 1 ? c1 : c0) += 1;
            if (missing) (cls[r] == 1 ? m1 : m0) += 1;
        }
        e.count0.push_back(c0);
        e.count1.push_back(c1);
        e.missing0.push_back(m0);
        e.missing1.push_back(m1);
        e.n_missing += m0 + m1;
    }
    return e;
}

struct Sparse {
    // Compressed columns: the entries of column j sit at positions col_ptr[j] to col_ptr[j + 1] -
    // 1 of row_idx and values. With col_ptr 0, 2, 2, 3 the columns hold two, zero and one entries.
    // A row that is not stored is a zero.
    std::ptrdiff_t n_row = 0, n_col = 0;
    std::vector<int> col_ptr, row_idx;
    std::vector<double> values; /* one per entry; unused for a pattern */
};

Expected scan_sparse(const Sparse &s, const std::vector<int> &cls, bool pattern,
                     bool allow_missing = false)
{
    // All column pointers are checked before an entry is read, since a wrong pointer could lead
    // the loops below outside row_idx. A pointer fault therefore comes before any entry fault,
    // even one in an earlier column, and returns with empty count vectors.
    Expected e;
    e.found = {count::Fault::none, -1, -1};
    const std::vector<int> &p = s.col_ptr;
    if (p[0] != 0) {
        e.found = {count::Fault::col_ptr_start, 0, -1};
        return e;
    }
    // The fault is charged to the column whose end lies before its start. Pointers 0, 4, -1 give
    // column 1, since p[2] < p[1]. There is no entry to name, hence the -1.
    for (std::ptrdiff_t j = 0; j < s.n_col; ++j)
        if (p[j + 1] < p[j]) {
            e.found = {count::Fault::col_ptr_decrease, j, -1};
            return e;
        }
    // The last pointer has to equal the number of entries; a mismatch is charged to the last
    // column.
    if (p[s.n_col] != (int)s.row_idx.size()) {
        e.found = {count::Fault::col_ptr_end, s.n_col - 1, -1};
        return e;
    }
    for (std::ptrdiff_t j = 0; j < s.n_col; ++j) {
        int c0 = 0, c1 = 0, m0 = 0, m1 = 0;
        for (int k = p[j]; k < p[j + 1]; ++k) {
            int r = s.row_idx[k];
            // A pattern stores no values, so nothing in it can be missing and values is not read.
            bool missing = !pattern && allow_missing && std::isnan(s.values[k]);
            count::Fault f = count::Fault::none;
            // The order of these tests decides which fault an entry with several gets: row range,
            // then row order, then value. An equal row counts as an order fault, so duplicates are
            // caught too. The first entry of a column has no predecessor to compare with.
            if (r < 0 || r >= s.n_row)
                f = count::Fault::row_range;
            else if (k > p[j] && r <= s.row_idx[k - 1])
                f = count::Fault::row_order;
            else if (!pattern && !is01(s.values[k]) && !missing)
                f = count::Fault::value;
            if (f != count::Fault::none) {
                // For sparse data the entry is k, the position among all stored entries, not a
                // row. Leaving the column here keeps a bad row index from reaching cls[r] below;
                // later columns are still scanned, but the first finding stays.
                if (e.found.fault == count::Fault::none) e.found = {f, j, k};
                break;
            }
            // Every stored entry of a pattern is a one. With values, a stored zero is valid but
            // adds to no count.
            if (pattern || s.values[k] == 1.0) (cls[r] == 1 ? c1 : c0) += 1;
            if (missing) (cls[r] == 1 ? m1 : m0) += 1;
        }
        e.count0.push_back(c0);
        e.count1.push_back(c1);
        e.missing0.push_back(m0);
        e.missing1.push_back(m1);
        e.n_missing += m0 + m1;
    }
    return e;
}

/* ---- Random data. ---- */

std::vector<int> random_classes(std::ptrdiff_t n, std::mt19937 &rng)
{
    std::bernoulli_distribution coin(0.4);
    // With n = 0 this is an empty vector, which the shapes without rows rely on.
    std::vector<int> cls(n);
    for (int &c : cls)
        c = coin(rng) ? 1 : 0;
    return cls;
}

std::vector<std::vector<double>> random_dense(std::ptrdiff_t n_row, std::ptrdiff_t n_col,
                                              double p_one, std::mt19937 &rng)
{
    /* Some zeros are -0.0, which is a zero as +0.0 is. */
    std::bernoulli_distribution one(p_one), negative(0.2);
    // One vector per column, so a shape with columns but no rows still yields n_col empty columns,
    // each with counts of zero.
    std::vector<std::vector<double>> cols(n_col, std::vector<double>(n_row));
    for (auto &c : cols)
        for (double &v : c)
            v = one(rng) ? 1.0 : negative(rng) ? -0.0 : 0.0;
    return cols;
}

Sparse random_sparse(std::ptrdiff_t n_row, std::ptrdiff_t n_col, double p_one,
                     std::mt19937 &rng)
{
    // p_one is the chance that an entry is stored, not that it is a one: about a tenth of the
    // stored entries are explicit zeros, which separates the counts with values from those of a
    // pattern.
    std::bernoulli_distribution stored(p_one), stored_zero(0.1);
    Sparse s;
    s.n_row = n_row;
    s.n_col = n_col;
    s.col_ptr.push_back(0);
    for (std::ptrdiff_t j = 0; j < n_col; ++j) {
        // Rows are drawn in ascending order, so the row indices of a column increase strictly, as
        // the scan demands.
        for (std::ptrdiff_t r = 0; r < n_row; ++r)
            if (stored(rng)) {
                s.row_idx.push_back((int)r);
                s.values.push_back(stored_zero(rng) ? 0.0 : 1.0);
            }
        // Written for empty columns too, which repeats the previous pointer and keeps n_col + 1
        // pointers in all.
        s.col_ptr.push_back((int)s.row_idx.size());
    }
    return s;
}

/* ---- Running the read. ---- */

struct ReadResult {
    count::Status status;
    Expected got;
};

bool same_finding(const count::Finding &a, const count::Finding &b)
{
    // The column and entry have to agree as well as the kind of fault, so the right fault reported
    // in a later place fails.
    return a.fault == b.fault && a.col == b.col && a.entry == b.entry;
}

/* Every count of a read with missing values allowed: ones and NAs by
 * class, and the NAs in all. */
void expect_same_tally(const Expected &got, const Expected &want,
                       const std::string &where)
{
    EXPECT_EQ(got.count0, want.count0) << where;
    EXPECT_EQ(got.count1, want.count1) << where;
    EXPECT_EQ(got.missing0, want.missing0) << where;
    EXPECT_EQ(got.missing1, want.missing1) << where;
    // Exact equality suits these doubles, because the totals are small whole numbers.
    EXPECT_EQ(got.n_missing, want.n_missing) << where;
}

std::string describe(const count::Finding &f)
{
    return "fault " + std::to_string((int)f.fault) + " col " + std::to_string(f.col) +
           " entry " + std::to_string(f.entry);
}

// The first two hand over one block for the whole matrix, the last two a list with one pointer per
// column.
enum class Storage { ints_matrix, doubles_matrix, ints_columns, doubles_columns };

// Passes the same data to count_dense in the chosen storage. A null cls asks for a check alone,
// without counts by class.
ReadResult read_dense(const std::vector<std::vector<double>> &cols, std::ptrdiff_t n_row,
                      const std::vector<int> *cls, Storage storage, count::Control run)
{
    const std::ptrdiff_t n_col = (std::ptrdiff_t)cols.size();
    std::vector<int> ints;
    std::vector<double> doubles;
    // Both blocks are filled column after column, so column j starts at j * n_row whether it is
    // reached through the matrix or through its own pointer.
    for (const auto &c : cols)
        for (double v : c) {
            // The cast drops fractions, turning 0.5 into a valid 0, and a value outside the range
            // of int has no defined result. Callers must keep such values away from the int
            // storages.
            ints.push_back(std::isnan(v) ? NA_INTEGER : (int)v);
            doubles.push_back(v);
        }
    std::vector<count::Column> columns;
    // Each column sets one of its two pointers and leaves the other null to tell its type. The
    // list is built for the matrix storages too, but is not attached to data there.
    for (std::ptrdiff_t j = 0; j < n_col; ++j) {
        if (storage == Storage::ints_columns)
            columns.push_back({ints.data() + j * n_row, nullptr});
        else
            columns.push_back({nullptr, doubles.data() + j * n_row});
    }
    // Starts with every source null; the lines below set exactly one of the matrix ints, the
    // matrix doubles and the column list.
    count::DenseData data = {n_row, n_col, {nullptr, nullptr}, nullptr};
    if (storage == Storage::ints_matrix) data.matrix.ints = ints.data();
    if (storage == Storage::doubles_matrix) data.matrix.doubles = doubles.data();
    if (storage == Storage::ints_columns || storage == Storage::doubles_columns)
        data.columns = columns.data();
    ReadResult r;
    // No count can be -1, so a column the read leaves unwritten cannot match the scan.
    r.got.count0.assign(n_col, -1);
    r.got.count1.assign(n_col, -1);
    r.got.missing0.assign(n_col, -1);
    r.got.missing1.assign(n_col, -1);
    // The output pointers stay null when there are no classes.
    count::Counts out = {nullptr, nullptr};
    if (cls != nullptr)
        out = {r.got.count0.data(), r.got.count1.data(), r.got.missing0.data(),
               r.got.missing1.data()};
    r.status = count::count_dense(data, cls != nullptr ? cls->data() : nullptr, run, out,
                                  r.got.found, r.got.n_missing);
    return r;
}

// What a sparse matrix stores beside its row indices; a pattern stores nothing.
enum class Values { doubles, logical, pattern };

ReadResult read_sparse(const Sparse &s, const std::vector<int> *cls, Values kind,
                       count::Control run)
{
    std::vector<int> logical;
    // The sparse tests use whole numbers and NaN, so this cast loses nothing: 3.0 stays a fault as
    // 3, and NaN becomes NA_LOGICAL.
    for (double v : s.values)
        logical.push_back(std::isnan(v) ? NA_LOGICAL : (int)v);
    // At most one of the two value pointers is set. With both null the data is a pattern, even
    // though s.values is filled.
    count::SparseData data = {s.n_row,
                              s.n_col,
                              (std::ptrdiff_t)s.row_idx.size(),
                              s.col_ptr.data(),
                              s.row_idx.data(),
                              kind == Values::logical ? logical.data() : nullptr,
                              kind == Values::doubles ? s.values.data() : nullptr};
    ReadResult r;
    r.got.count0.assign(s.n_col, -1);
    r.got.count1.assign(s.n_col, -1);
    r.got.missing0.assign(s.n_col, -1);
    r.got.missing1.assign(s.n_col, -1);
    count::Counts out = {nullptr, nullptr};
    if (cls != nullptr)
        out = {r.got.count0.data(), r.got.count1.data(), r.got.missing0.data(),
               r.got.missing1.data()};
    r.status = count::count_sparse(data, cls != nullptr ? cls->data() : nullptr, run, out,
                                   r.got.found, r.got.n_missing);
    return r;
}

/* One thread in one chunk, and several threads in chunks of a column or two. */
const count::Control runs[] = {{1, false, count::CHUNK_PER_THREAD},
                               {4, false, count::CHUNK_PER_THREAD},
                               {4, true, 1},
                               {3, true, 7}};

const Storage storages[] = {Storage::ints_matrix, Storage::doubles_matrix,
                            Storage::ints_columns, Storage::doubles_columns};

} // namespace

TEST(Count, DenseCountsAreThoseOfTheLiteralScan)
{
    std::mt19937 rng(101);
    // The shapes include one without rows, one without columns and a single cell, beside matrices
    // with more columns than rows and the reverse.
    const std::ptrdiff_t shapes[][2] = {{0, 3},  {1, 1},    {7, 0},
                                        {9, 13}, {50, 200}, {301, 17}};
    for (const auto &shape : shapes) {
        std::ptrdiff_t n_row = shape[0], n_col = shape[1];
        auto cols = random_dense(n_row, n_col, 0.3, rng);
        if (n_col > 2 && n_row > 0) {
            // An all-ones column has to give the full class sizes and an all-zeros column 0 in
            // both classes.
            cols[1].assign(n_row, 1.0); /* constant columns */
            cols[2].assign(n_row, 0.0);
        }
        std::vector<int> cls = random_classes(n_row, rng);
        Expected want = scan_dense(cols, cls);
        for (Storage storage : storages)
            for (const count::Control &run : runs) {
                ReadResult r = read_dense(cols, n_row, &cls, storage, run);
                std::string where = "shape " + std::to_string(n_row) + "x" +
                                    std::to_string(n_col) + " storage " +
                                    std::to_string((int)storage) + " threads " +
                                    std::to_string(run.threads);
                EXPECT_EQ(r.status, count::Status::done) << where;
                EXPECT_EQ(r.got.count0, want.count0) << where;
                EXPECT_EQ(r.got.count1, want.count1) << where;
                EXPECT_TRUE(same_finding(r.got.found, want.found)) << where;
            }
    }
}

TEST(Count, DenseFirstFaultIsInColumnOrder)
{
    std::mt19937 rng(7);
    /* Odd trials place fractions too, which ints do not hold. */
    const double bad_values[] = {NAN, 2.0, -1.0, 5.0, 0.5, 1e300};
    for (int trial = 0; trial < 60; ++trial) {
        // The steps vary the two sizes independently: rows cycle through 1 to 23 and columns
        // through 1 to 41.
        std::ptrdiff_t n_row = 1 + trial % 23, n_col = 1 + (trial * 7) % 41;
        auto cols = random_dense(n_row, n_col, 0.2, rng);
        std::uniform_int_distribution<std::ptrdiff_t> row(0, n_row - 1),
            col(0, n_col - 1);
        // One to three bad values go to random cells and may overwrite each other. Trial 2 is even
        // and places three from the first four values: -1.0, 5.0 and NaN. Trial 5 is odd and draws
        // on all six: 1e300, NaN and 2.0.
        for (int b = 0; b < 1 + trial % 3; ++b)
            cols[col(rng)][row(rng)] = bad_values[(trial + b) % (trial % 2 ? 6 : 4)];
        std::vector<int> cls = random_classes(n_row, rng);
        Expected want = scan_dense(cols, cls);
        // At least one bad value is always placed, and a NaN is a fault in this scan, so a result
        // of none would mean the test data itself is wrong.
        ASSERT_EQ(want.found.fault, count::Fault::value);
        for (Storage storage : storages)
            for (const count::Control &run : runs) {
                bool ints =
                    storage == Storage::ints_matrix || storage == Storage::ints_columns;
                // The cast to int in read_dense would hide or garble the fractions and the huge
                // value of the odd trials.
                if (ints && trial % 2 == 1) continue;
                // The finding must be the same whether the read counts by class or just checks.
                for (bool counting : {true, false}) {
                    ReadResult r =
                        read_dense(cols, n_row, counting ? &cls : nullptr, storage, run);
                    EXPECT_TRUE(same_finding(r.got.found, want.found))
                        << "trial " << trial << ": " << describe(r.got.found) << " for "
                        << describe(want.found);
                }
            }
    }
}

TEST(Count, SparseCountsAreThoseOfTheLiteralScan)
{
    std::mt19937 rng(202);
    const std::ptrdiff_t shapes[][2] = {{0, 4}, {1, 1}, {5, 0}, {12, 30}, {200, 150}};
    for (const auto &shape : shapes) {
        Sparse s = random_sparse(shape[0], shape[1], 0.15, rng);
        std::vector<int> cls = random_classes(s.n_row, rng);
        for (Values kind : {Values::doubles, Values::logical, Values::pattern}) {
            // The expectation depends on the kind: as a pattern, the stored zeros of s count as
            // ones.
            Expected want = scan_sparse(s, cls, kind == Values::pattern);
            for (const count::Control &run : runs) {
                ReadResult r = read_sparse(s, &cls, kind, run);
                std::string where = "shape " + std::to_string(s.n_row) + "x" +
                                    std::to_string(s.n_col) + " values " +
                                    std::to_string((int)kind) + " threads " +
                                    std::to_string(run.threads);
                EXPECT_EQ(r.status, count::Status::done) << where;
                EXPECT_EQ(r.got.count0, want.count0) << where;
                EXPECT_EQ(r.got.count1, want.count1) << where;
                EXPECT_EQ(r.got.found.fault, count::Fault::none) << where;
            }
        }
    }
}

/* Each way of breaking a sparse matrix, alone or several at once, is found
 * where the literal scan finds the first. */
TEST(Count, SparseFaultsAreFoundFirstInColumnOrder)
{
    std::mt19937 rng(303);
    for (int trial = 0; trial < 200; ++trial) {
        // A fresh matrix of 15 rows and 25 columns for each trial, so that damage from one trial
        // does not carry over.
        Sparse s = random_sparse(15, 25, 0.3, rng);
        const int n_entry = (int)s.row_idx.size();
        std::uniform_int_distribution<int> entry(0, n_entry - 1), col(0, 24), kind(0, 6);
        for (int b = 0; b < 1 + trial % 3; ++b) {
            // k is a position among all entries and may open a column. The damage in cases 1 and 2
            // then compares with an entry of another column and need not be a fault; scan_sparse
            // decides.
            int k = entry(rng);
            switch (kind(rng)) {
            case 0:
                // Valid rows are 0 to 14, so 15 and -1 are the nearest values outside on either
                // side.
                s.row_idx[k] = (trial % 2) ? 15 : -1;
                break;
            case 1:
                // Repeats the row of the entry before, a duplicate when both lie in one column.
                if (k > 0) s.row_idx[k] = s.row_idx[k - 1];
                break;
            case 2:
                if (k > 0) std::swap(s.row_idx[k], s.row_idx[k - 1]);
                break;
            case 3:
                // Values are not read for a pattern, so this damage is a fault for the other two
                // kinds alone.
                s.values[k] = (trial % 2) ? NAN : 3.0;
                break;
            case 4:
                // Pointer damage is limited to some trials because it hides every entry fault of
                // the same matrix.
                if (trial % 20 == 0) s.col_ptr[0] = 1;
                break;
            case 5:
                // The index runs from 1 to 25, so the first pointer is spared. -1 lies below any
                // valid start and makes the pointers decrease.
                if (trial % 10 == 1) s.col_ptr[col(rng) + 1] = -1;
                break;
            case 6:
                // The last pointer now claims one entry more than row_idx holds.
                if (trial % 10 == 2) s.col_ptr[25] += 1;
                break;
            }
        }
        std::vector<int> cls = random_classes(s.n_row, rng);
        for (Values kind_of : {Values::doubles, Values::logical, Values::pattern}) {
            // Worked out per kind, since the same damage can be a fault with values and none as a
            // pattern. Where none is found, the counts are compared as well.
            Expected want = scan_sparse(s, cls, kind_of == Values::pattern);
            for (const count::Control &run : runs)
                for (bool counting : {true, false}) {
                    ReadResult r =
                        read_sparse(s, counting ? &cls : nullptr, kind_of, run);
                    EXPECT_TRUE(same_finding(r.got.found, want.found))
                        << "trial " << trial << ": " << describe(r.got.found) << " for "
                        << describe(want.found);
                    if (want.found.fault == count::Fault::none && counting) {
                        EXPECT_EQ(r.got.count0, want.count0);
                        EXPECT_EQ(r.got.count1, want.count1);
                    }
                }
        }
    }
}

/* With missing values allowed, an NA (NA_INTEGER of ints and logicals, a
 * NaN of doubles) is counted in its case's class and in the total, in
 * every storage and on any threads, and the first fault is the first other
 * value; with them refused, it is the fault it was. Checking alone (no
 * classes) counts the total too. */
TEST(Count, MissingValuesAreCountedByClass)
{
    std::mt19937 rng(404);
    // gap turns about one value in ten into a NaN, and other picks which of two bad values a
    // faulty trial gets.
    std::bernoulli_distribution gap(0.1), other(0.3);
    for (int trial = 0; trial < 40; ++trial) {
        std::ptrdiff_t n_row = 1 + trial % 31, n_col = 1 + (trial * 5) % 37;
        auto cols = random_dense(n_row, n_col, 0.3, rng);
        for (auto &c : cols)
            for (double &v : c)
                if (gap(rng)) v = NAN;
        // Every fourth trial also holds a value that is a fault even with missing values allowed;
        // the finding then has to pass over the NaNs before it. The write comes after the gaps, so
        // none can cover it.
        if (trial % 4 == 3) cols[n_col / 2][n_row / 2] = other(rng) ? 2.0 : -1.0;
        std::vector<int> cls = random_classes(n_row, rng);
        // The same data is scanned under both rules: want treats NaN as missing, refused treats it
        // as a fault.
        Expected want = scan_dense(cols, cls, true);
        Expected refused = scan_dense(cols, cls, false);
        for (Storage storage : storages)
            for (count::Control run : runs) {
                run.allow_missing = true;
                ReadResult r = read_dense(cols, n_row, &cls, storage, run);
                std::string where = "trial " + std::to_string(trial) + " storage " +
                                    std::to_string((int)storage) + " threads " +
                                    std::to_string(run.threads);
                // Stops the test on a wrong finding, since the tallies below mean little after
                // one.
                ASSERT_TRUE(same_finding(r.got.found, want.found)) << where;
                ReadResult check = read_dense(cols, n_row, nullptr, storage, run);
                ASSERT_TRUE(same_finding(check.got.found, want.found)) << where;
                // After a fault the tallies are not compared; just the finding is held to the
                // scan.
                if (want.found.fault == count::Fault::none) {
                    expect_same_tally(r.got, want, where);
                    EXPECT_EQ(check.got.n_missing, want.n_missing) << where;
                }
                // The same storage and run with missing values refused: the first NaN now competes
                // with the other bad value for the first fault.
                run.allow_missing = false;
                r = read_dense(cols, n_row, &cls, storage, run);
                EXPECT_TRUE(same_finding(r.got.found, refused.found)) << where;
            }

        Sparse s = random_sparse(n_row, n_col, 0.3, rng);
        for (double &v : s.values)
            if (gap(rng)) v = NAN;
        // A matrix without entries has no middle value to overwrite.
        if (trial % 4 == 3 && !s.values.empty()) s.values[s.values.size() / 2] = 3.0;
        for (Values kind : {Values::doubles, Values::logical, Values::pattern}) {
            // As a pattern the NaNs go unseen, so the expected missing counts are zero and both
            // rules give the same finding.
            Expected want_s = scan_sparse(s, cls, kind == Values::pattern, true);
            Expected refused_s = scan_sparse(s, cls, kind == Values::pattern, false);
            for (count::Control run : runs) {
                run.allow_missing = true;
                ReadResult r = read_sparse(s, &cls, kind, run);
                std::string where = "sparse trial " + std::to_string(trial) + " values " +
                                    std::to_string((int)kind);
                ASSERT_TRUE(same_finding(r.got.found, want_s.found)) << where;
                if (want_s.found.fault == count::Fault::none) {
                    expect_same_tally(r.got, want_s, where);
                    EXPECT_EQ(read_sparse(s, nullptr, kind, run).got.n_missing,
                              want_s.n_missing)
                        << where;
                }
                run.allow_missing = false;
                r = read_sparse(s, &cls, kind, run);
                EXPECT_TRUE(same_finding(r.got.found, refused_s.found)) << where;
            }
        }
    }
}

/* A pending interrupt stops a read of several chunks at the first check,
 * with the interrupt taken; a read of one chunk has no check to make. */
TEST(Count, InterruptsAreTakenBetweenChunks)
{
    std::mt19937 rng(5);
    auto cols = random_dense(20, 30, 0.3, rng);
    std::vector<int> cls = random_classes(20, rng);
    Sparse s = random_sparse(20, 30, 0.3, rng);
    // Both controls use two threads and differ in the last field: chunked cuts the 30 columns into
    // several chunks, whole leaves them in one.
    const count::Control chunked = {2, true, 10},
                         whole = {2, true, count::CHUNK_PER_THREAD};

    // Setting the flag by hand stands in for a user's interrupt. It is set again before the sparse
    // read because the dense one takes it.
    R_interrupts_pending = 1;
    EXPECT_EQ(read_dense(cols, 20, &cls, Storage::ints_matrix, chunked).status,
              count::Status::interrupted);
    // Zero shows that the read took the interrupt and did not merely stop because of it.
    EXPECT_EQ(R_interrupts_pending, 0);
    R_interrupts_pending = 1;
    EXPECT_EQ(read_sparse(s, &cls, Values::doubles, chunked).status,
              count::Status::interrupted);
    EXPECT_EQ(R_interrupts_pending, 0);

    // Set once for both reads: neither checks for interrupts, so both have to finish with the flag
    // still raised.
    R_interrupts_pending = 1;
    EXPECT_EQ(read_dense(cols, 20, &cls, Storage::ints_matrix, whole).status,
              count::Status::done);
    EXPECT_EQ(read_sparse(s, &cls, Values::doubles, whole).status, count::Status::done);
    // Cleared by hand, as no read took it; left set, it would interrupt the next code that checks.
    R_interrupts_pending = 0;
}

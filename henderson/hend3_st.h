#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "numeric/stat_func.h"
#include "numeric/svd.h"
#include "numeric/vector.h"

// Henderson III F-tests of model terms on one response. The response and every pushed term are
// borrowed: they must stay alive and unchanged while they are in use (a term: while on the stack).
// Protocol: init, SumSquareY, PushBackX of the base terms, FitBase, then FTest or StepwiseSelect.
class Hend3_ST {
public:
    Hend3_ST() = default;
    Hend3_ST(const Hend3_ST&) = delete;  // holds references into the caller's columns
    Hend3_ST& operator=(const Hend3_ST&) = delete;
    virtual ~Hend3_ST() = default;

    // Borrows y as the response; _n = its size. Raises on an empty y.
    virtual void init(const Vector& y);
    // y'y, also kept for the tests.
    virtual double SumSquareY();
    // Fits the terms now on the stack as the base model (base R and base rank).
    virtual void FitBase();
    // F of one term for every response; one response here, so nothing to do.
    virtual void TestAll(const Matrix& /*term*/, Vector& /*F*/) {}
    // Diagnostic dump of the response and the stacked columns.
    virtual void Print(std::ostream& out) const;
    // R = y'X(X'X)^-X'y and the rank of X for the columns now on the stack.
    virtual void Reduction(double& R, double& rank);
    // A test object for another thread with this fitted base: it borrows what this object
    // borrows and, for several responses, this object's responses, so this object must outlive it
    // and stay unchanged (no pushes, pops or fits) while it is used.
    virtual std::unique_ptr<Hend3_ST> share_fitted_base() const;

    // Pushes references to the term's columns; a term with no column is ignored.
    void PushBackX(const Matrix& term);
    // Removes the last k pushed terms; raises when fewer than k were pushed.
    void PopBackX(int k);
    // Tests the term against the current base: returns p and writes F. The stack is unchanged.
    // A term with no column tests nothing (F = 0, p = 1).
    double FTest(const Matrix& term, double& F);
    // Forward-backward selection among terms against the current base, stopping on a cycle;
    // returns the 0-based indices of the selected terms in order of entry. The stack is unchanged
    // but the base values are those of the last internal fit.
    std::vector<int> StepwiseSelect(const std::vector<Matrix>& terms, double p_in, double p_out);

    int n() const { return _n; }
    int term_count() const { return static_cast<int>(_term_sizes.size()); }
    int column_count() const { return static_cast<int>(_columns.size()); }
    double yy() const { return _yy; }
    double base_R() const { return _base_R; }
    double base_rank() const { return _base_rank; }
    // After a test: the term's mean square and degrees of freedom, the residual mean square and
    // degrees of freedom.
    double test_ms() const { return _test_ms; }
    double test_df() const { return _test_df; }
    double error_ms() const { return _error_ms; }
    double error_df() const { return _error_df; }

protected:
    // The response, the stack and the base values of fitted (the tests' own values start afresh).
    void take_base_of(const Hend3_ST& fitted);
    // The test df, error df and mean squares of other's last test.
    void take_test_values_of(const Hend3_ST& other);
    // out[k - from] = a . column k for the stacked columns k = from ... (a has _n entries); every
    // product adds in observation order.
    void column_products(const double* a, std::size_t from, double* out) const;
    // X'X of the stacked columns into _xtx (exactly symmetric), inverted in place; returns the
    // rank. Raises when the stack is empty or a column's length is not _n.
    double invert_cross_product();
    // How many leading stacked columns are the columns of the last base fit (0 when they are not
    // all there, in order); their block of X'X and their X'y are reused from that fit.
    std::size_t base_prefix() const;
    // Drops the products kept from the last base fit (the response or the base changed).
    void forget_base_products();
    // a'Ba summed as MatFunc::At_B_A does; a is read with a stride, so that one response's column
    // of a cross-product block serves directly.
    static double quadratic_form(const double* a, std::size_t stride, const Matrix& B);

    int _n = 0;
    const Vector* _y = nullptr;
    std::vector<const Vector*> _columns;
    std::vector<int> _term_sizes;
    double _yy = 0;
    double _base_rank = 0;
    double _base_R = 0;
    double _test_ms = 0;
    double _test_df = 0;
    double _error_ms = 0;
    double _error_df = 0;

    // While StepwiseSelect runs: the products of its columns and the fits it has made, shared by
    // its threads (filled only between their steps).
    struct ProductStore;
    const ProductStore* _store = nullptr;
    // Fits made on this object during a step, for the store to take in after it.
    std::vector<std::pair<std::vector<std::uint32_t>, std::pair<double, double>>> _new_fits;
    // R and rank from the store's products, or from its record of the same fit.
    void stored_reduction(double& R, double& rank);
    // The store of the stacked columns and the terms' (y'X of all, no block formed yet); false,
    // leaving the fits to form their own products, when it would be too large or a column is
    // not of _n entries.
    bool build_store(const std::vector<Matrix>& terms, ProductStore& store) const;

    // Set by FitBase for its fit: invert_cross_product (and Reduction) keep the base's products.
    bool _fitting_base = false;
    std::vector<const Vector*> _base_columns;  // the columns of the last base fit
    Matrix _base_gram;                         // their X'X before the inversion
    Vector _base_xty;                          // their X'y, when the fit formed it

    // The columns after the base's of the last X'X, by observation, while _panel_columns says
    // how many (0: none); two rows of their products.
    Vector _panel;
    std::size_t _panel_columns = 0;
    Vector _panel_row;

    // Scratch reused by every fit: no allocation once the largest design has been seen.
    Matrix _xtx;
    Vector _xty;
    SvdWorkspace _svd;
};

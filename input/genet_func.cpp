/*
 * Scales a cM distance to Morgans and maps it to a fraction that is 0 at distance 0 and levels off
 * at 0.5; r picks the formula by the calling thread's code.
 */
#include "input/genet_func.h"

#include <cmath>

#include "app/failure.h"

thread_local int mapFunctionCode = 0;

namespace GenetFunc {

double haldance(double d) {
    if (d < 0) throw Failure("Illegal distance value! GenetFunc::haldance");
    const double x = d / 100;
    return (1 - std::exp(-2 * x)) / 2;
}

double haldance_wadington(double d) {
    if (d < 0) throw Failure("Illegal distance value! GenetFunc::haldance_wadington");
    const double x = d / 100;
    const double h = (1 - std::exp(-2 * x)) / 2;
    // At 50 cM h is 0.316, giving 0.632 / 1.632 = 0.387.
    return 2 * h / (1 + 2 * h);
}

double r(double d) {
    switch (mapFunctionCode) {
        case 0:
            return haldance(d);
        case 1:
            return haldance_wadington(d);
        case 2: {
            const double x = d / 100;
            const double up = std::exp(2 * x), down = std::exp(-2 * x);
            // Equals tanh(2x) / 2: 25 cM gives 0.231.
            return (up - down) / (2 * (up + down));
        }
        default:
            throw Failure("Illegal map GenetFunc! GenetFunc::r");
    }
}

}  // namespace GenetFunc

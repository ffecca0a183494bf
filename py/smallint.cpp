// Floor semantics over C's truncating division: when the operands differ in
// sign and the division is not exact, truncation went the wrong way by one.
#include "py/smallint.h"

#include "py/misc.h"

om_int_t om_small_int_floor_divide(om_int_t num, om_int_t denom) {
    OM_ASSERT(denom != 0 && !(num == INT32_MIN && denom == -1));
    om_int_t q = num / denom;
    if (num % denom != 0 && ((num < 0) != (denom < 0))) {
        --q;
    }
    return q;
}

om_int_t om_small_int_modulo(om_int_t dividend, om_int_t divisor) {
    OM_ASSERT(divisor != 0);
    if (divisor == -1) {
        return 0;   // also keeps INT32_MIN % -1 away from the machine
    }
    om_int_t r = dividend % divisor;
    if (r != 0 && ((r < 0) != (divisor < 0))) {
        r += divisor;
    }
    return r;
}

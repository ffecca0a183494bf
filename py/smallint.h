// Python's floor division and modulo on machine integers: the quotient is
// rounded toward negative infinity and the remainder takes the sign of the
// divisor, so that num == floor_divide(num, d) * d + modulo(num, d) always.
//
// Contract for both: the divisor is not zero (the caller raises
// ZeroDivisionError first) and the operands are small-integer values, so no
// machine overflow is possible. The one quotient outside the small range,
// -2^30 // -1 == 2^30, is returned exactly; re-boxing it makes a big integer.
#pragma once

#include "py/obj.h"

om_int_t om_small_int_floor_divide(om_int_t num, om_int_t denom);
om_int_t om_small_int_modulo(om_int_t dividend, om_int_t divisor);

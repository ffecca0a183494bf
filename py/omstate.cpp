// The one interpreter state record (see py/omstate.h).
#include "py/omstate.h"

om_state_ctx_t om_state_ctx;

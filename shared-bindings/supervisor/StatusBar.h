// supervisor.StatusBar: the type of supervisor.status_bar, whose console
// and display properties choose where the status line goes.
#pragma once

#include "py/obj.h"

extern const om_obj_type_t supervisor_status_bar_type;

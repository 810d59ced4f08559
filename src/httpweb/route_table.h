// The console's route table.
#pragma once

#include "utils/webs/serve_mux.h"

namespace httpweb {

// Registers every route of the console on `mux`, in the table's order, each
// through HandleFunc (so the mux's middlewares apply). A registration that
// fails is logged.
void RegisterRoutes(webs::ServeMux& mux);

}  // namespace httpweb

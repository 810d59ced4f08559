// The contact page "/connectservice".
#pragma once

#include "utils/webs/http_types.h"

namespace httpweb {

// Renders connectservice.html with the menu id "connectservice" and the
// deployment's contact details (sales_phone, im_number, support_email).
// Never fails over to the error page: the page has no cloud data.
void connectserviceHandler(const webs::Request& req, webs::Response& res);

}  // namespace httpweb

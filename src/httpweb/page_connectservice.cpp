#include "httpweb/page_connectservice.h"

#include "httpweb/render.h"
#include "libs/settings.h"

namespace httpweb {

void connectserviceHandler(const webs::Request& /*req*/, webs::Response& res) {
  const libs::Settings& settings = libs::AppSettings();
  RenderPage(res, "view/connectservice.html", [&](utils::Json& map) {
    map["view_menuid"] = "connectservice";
    // The same keys the sign-in page's contact dialog reads.
    map["sales_phone"] = settings.sales_phone;
    map["im_number"] = settings.im_number;
    map["support_email"] = settings.support_email;
  });
}

}  // namespace httpweb

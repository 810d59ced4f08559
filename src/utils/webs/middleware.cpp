/*
 * Builds the handler chain by wrapping from the list's last middleware toward its first.
 */
#include "utils/webs/middleware.h"

#include <utility>

namespace webs {

HandlerFunc applyMiddlewares(HandlerFunc handler, const std::vector<Middleware>& middlewares) {
  for (auto it = middlewares.rbegin(); it != middlewares.rend(); ++it) {
    handler = (*it)(std::move(handler));
  }
  return handler;
}

}  // namespace webs

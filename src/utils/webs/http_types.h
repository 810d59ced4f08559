// Request and response types of the local web server (cpp-httplib's), and the
// handler shape every route uses.
#pragma once

#include <httplib.h>

#include <functional>

namespace webs {

using Request = httplib::Request;
using Response = httplib::Response;
using HandlerFunc = std::function<void(const Request&, Response&)>;
// A middleware takes a handler and returns the handler that wraps it.
using Middleware = std::function<HandlerFunc(HandlerFunc)>;

}  // namespace webs

// Writing the stand-in's answers: the JSON reply envelope and HTML pages.
#pragma once

#include <httplib.h>

#include <string>

#include "model.h"

namespace cloudsim {

// The cloud reply envelope: on success the outcome's members with errcode
// "200" (and errmsg "ok" unless the outcome set one); on refusal errcode and
// errmsg only.
Json Envelope(const Outcome& outcome);
void WriteJson(httplib::Response& res, const Json& body, int status = 200);
void WriteHtml(httplib::Response& res, const std::string& html, int status = 200);
// A whole HTML document with the stand-in's small style sheet.
std::string HtmlPage(const std::string& title, const std::string& body_html);
// Lets pages served from another origin read the answer.
void AllowAnyOrigin(httplib::Response& res);

}  // namespace cloudsim

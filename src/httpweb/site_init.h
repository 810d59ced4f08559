// The site map's life: built at start-up, the saved sign-in restored into
// it, and the sign-out.
//
// Thread-safety: IntiSiteConfig runs once, before the web server starts;
// retCacheAuthData and userLogout may run concurrently on request threads.
// Neither holds the site-map lock across its file work.
#pragma once

namespace httpweb {

// Replaces AppSiteConfig by a fresh map with the start-up keys (title,
// site_title, app_run_path, app_log_path, app_name, app_main_api_url,
// site_api_url, site_connect_url, site_pay_url, app_home_url, accesskey_id,
// accesskey_secret, work_projectid, app_run_goos), restores a saved sign-in
// and starts WebServer(WebPort) on a thread of its own; returns at once.
void IntiSiteConfig();

// IntiSiteConfig's first part: the fresh map with the start-up keys only.
void BuildSiteConfig();

// Restores the saved sign-in "oauth_vkey" (appid&openid&oauth_consumer_key)
// into the site map. A missing, unreadable or empty record, or one with fewer
// than three fields, restores nothing and gives false. An absent or empty
// oauth_api_ticket gets an eight-character placeholder until the hook fetches
// a real one.
bool retCacheAuthData();

// Signs out: deletes the saved record (a failure is ignored), stores fresh
// 32-character random texts in openid, oauth_consumer_key and
// oauth_api_ticket and "0" in oauth_expires_time; appid stays.
void userLogout();

}  // namespace httpweb

/*
 * Signs in to a server's Admin API, reads its status and writes it to the activity log;
 * reporting_failure wraps the whole exchange, so an error at any step reaches log_failure.
 */
#include "dev/server_status_work.h"

#include <string>

#include "core/failure_report.h"

namespace quarn::dev {

void report_server_status(fms::ServerManager& server, ActivityLog& activity) {
  const std::string& url = server.fields().url;
  const auto log_failure = [&](const std::exception& e) {
    activity.log("ERROR", "Error getting status of server " + url + ": " + e.what());
  };
  reporting_failure(log_failure, [&] {
    fms::AdminSession session = server.admin_session();
    session.sign_in();
    std::string status = session.status();
    session.sign_out();
    activity.log("REPORT", "Server " + url + " is " + status);
  });
}

}  // namespace quarn::dev

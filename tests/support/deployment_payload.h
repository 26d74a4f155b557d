// A whole deployment request body, as the engine sends it to the development handler: the
// post-migration script is on and the migration tool may run 60 minutes. Every secret in
// it is a distinct text, so a test can look for each one in what was printed or sent.
#pragma once

#include <nlohmann/json.hpp>

namespace quarn::testing {

inline nlohmann::ordered_json deployment_payload() {
  return nlohmann::ordered_json::parse(R"({
    "operation": "UPDATE_FILE",
    "log_refs": {"log_id": 1, "user_id": 2},
    "dev": {"server": {"id": 1, "url": "localhost", "admin_account": "dev-admin",
                       "admin_password": "dev-admin-pw"},
            "file": {"name": "Invoices.fmp12", "path": "filelinux:/opt/dbs/",
                     "account": "dev-acc", "password": "dev-file-pw", "ear_key": "dev-ear"}},
    "prod": {"server": {"id": 2, "url": "prod.example", "admin_account": "prod-admin",
                        "admin_password": "prod-admin-pw", "api_key": "api-k3y"},
             "file": {"name": "Prod.fmp12", "path": "filelinux:/opt/prod/", "record_id": 77,
                      "account": "prod-acc", "password": "prod-file-pw",
                      "ear_key": "prod-ear"}},
    "migration": {"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "record_id": 31,
                  "deployment_id": 5, "expected_duration": 10, "max_duration": 60,
                  "from_version": "1.0", "to_version": "1.1", "scheduled_start": 0,
                  "auto_delete_source": false,
                  "settings": {"ignore_accounts": false, "ignore_fonts": false,
                               "ignore_valuelists": false, "rebuild_indexes": true,
                               "reevaluate_calculations": false},
                  "post_script": {"enabled": true, "name": "AfterUpdate", "params": "",
                                  "param_type": "None", "revert_on_failure": true}}})");
}

// The secret values of deployment_payload(): passwords, encryption keys and the API key.
inline const char* const kDeploymentSecrets[] = {"dev-admin-pw",  "dev-file-pw", "dev-ear",
                                                 "prod-admin-pw", "api-k3y",     "prod-file-pw",
                                                 "prod-ear"};

}  // namespace quarn::testing

"""Every route of both roles as the sweep sends to it: a good value of each path parameter,
a template body of the members the endpoint reads, and the statuses its replies may have
(docs/http-api.md). The templates name files no server hosts, so that nothing a request
gets through to can touch a real file."""

DATABASES = "filelinux:/opt/FileMaker/FileMaker Server/Data/Databases/"
ABSENT_FILE = "SweepAbsent.fmp12"


def development_routes(secrets):
    log_refs = {"log_id": "sweep-log", "user_id": "sweep-user", "project_id": "sweep-project"}
    server = {"id": 1, "url": "localhost", "admin_username": "admin",
              "admin_password": secrets["admin_password"]}
    hosted_file = {"name": ABSENT_FILE, "path": DATABASES, "ear_key": secrets["ear_key"]}
    file_status = {"operation": "OPEN_FILE", "log_refs": log_refs, "server": server,
                   "file": hosted_file}
    tests_file = {"name": ABSENT_FILE, "id": 12, "account": "developer",
                  "password": secrets["file_password"]}
    version = {"operation": "COMMIT_FILE", "log_refs": log_refs, "server": server,
               "commit": {"message": "sweep", "type": "fix", "author": "sweep", "tag": "v0",
                          "backup_type": "Copy", "merges": "none"},
               "module": {"id": 4, "name": ABSENT_FILE}, "branch": {"id": 7},
               "file": {"name": ABSENT_FILE, "path": DATABASES, "record_id": 12,
                        "ear_key": secrets["ear_key"]},
               "release": {"target": {"file": {"name": ABSENT_FILE, "path": DATABASES}}}}
    deployment = {
        "operation": "UPDATE_FILE", "log_refs": log_refs,
        "dev": {"server": {"id": 1, "url": "localhost", "admin_account": "admin",
                           "admin_password": secrets["admin_password"]},
                "file": {"name": ABSENT_FILE, "path": DATABASES, "account": "developer",
                         "password": secrets["file_password"], "ear_key": secrets["ear_key"]}},
        "prod": {"server": {"id": 2, "url": "prod.quarn.test", "admin_account": "admin",
                            "admin_password": secrets["admin_password"],
                            "api_key": "sweep-wrong-" + secrets["api_key"][:3]},
                 "file": {"name": ABSENT_FILE, "path": DATABASES, "record_id": 77,
                          "account": "admin", "password": secrets["file_password"],
                          "ear_key": ""}},
        "migration": {"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "record_id": 31,
                      "max_duration": 60, "settings": {"rebuild_indexes": True},
                      "post_script": {"enabled": False, "name": ""}}}
    branch = "sweep-branch"
    module = "/projects/<project_id>/branches/<branch_name>/modules"
    project = {"project_id": "P-1", "branch_name": branch}
    with_module = {**project, "module_name": ABSENT_FILE}
    with_commit = {**with_module, "commit_hash": "0123abcd"}
    accepted = [200, 400]
    return [
        {"method": "GET", "pattern": "/ping", "params": {}, "statuses": [200]},
        {"method": "GET", "pattern": "/info", "params": {}, "statuses": [200, 400]},
        {"method": "POST", "pattern": "/files/<file_record_id>/status",
         "params": {"file_record_id": "31"}, "body": file_status, "statuses": accepted},
        {"method": "DELETE", "pattern": "/files/<file_record_id>",
         "params": {"file_record_id": "31"}, "statuses": accepted,
         "body": {**file_status, "operation": "REMOVE_FILE"}},
        {"method": "POST", "pattern": "/servers/<server_record_id>/status",
         "params": {"server_record_id": "3"}, "statuses": accepted,
         "body": {"log_refs": log_refs, "url": "localhost", "admin_username": "admin",
                  "admin_password": secrets["admin_password"]}},
        {"method": "POST", "pattern": "/files/<file_record_id>/tests/refresh",
         "params": {"file_record_id": "12"}, "statuses": accepted,
         "body": {"operation": "REFRESH_TESTS", "log_refs": log_refs, "server": server,
                  "file": tests_file, "script_folder": "Tests"}},
        {"method": "POST", "pattern": "/files/<file_record_id>/scripts/run",
         "params": {"file_record_id": "12"}, "statuses": accepted,
         "body": {"operation": "RUN_TESTS", "log_refs": log_refs, "server": server,
                  "file": tests_file, "scripts": [{"name": "TestSweep", "test_id": 40}]}},
        {"method": "POST", "pattern": "/projects/<project_id>/deployments/<deployment_id>/update",
         "params": {"project_id": "9", "deployment_id": "5"}, "statuses": accepted,
         "body": deployment},
        {"method": "POST", "pattern": "/projects", "params": {}, "statuses": accepted,
         "body": {"operation": "CREATE_PROJECT", "log_refs": log_refs,
                  "project": {"id": "P-sweep", "name": "Sweep"}}},
        {"method": "DELETE", "pattern": "/projects/<project_id>", "params": {"project_id": "P-1"},
         "statuses": accepted,
         "body": {"operation": "DELETE_PROJECT", "log_refs": log_refs, "project": {"id": "P-1"},
                  "files": [{"id": 12, "filename": ABSENT_FILE}]}},
        {"method": "POST", "pattern": module, "params": project, "statuses": accepted,
         "body": {**version, "operation": "BRANCH_FILE"}},
        {"method": "POST", "pattern": module + "/<module_name>/commit", "params": with_module,
         "statuses": accepted, "body": version},
        {"method": "DELETE", "pattern": module + "/<module_name>/commits/<commit_hash>",
         "params": with_commit, "statuses": accepted, "body": None},
        {"method": "POST", "pattern": module + "/<module_name>/commits/<commit_hash>/release",
         "params": with_commit, "statuses": accepted,
         "body": {**version, "operation": "RELEASE_FILE"}},
    ]


def production_payload(secrets, migration_id):
    return {
        "operation": "UPDATE_FILE",
        "dev": {"server": {"id": 1, "url": "dev.quarn.test", "admin_account": "admin",
                           "admin_password": secrets["admin_password"]},
                "file": {"name": ABSENT_FILE, "path": "filelinux:/opt/dev/", "account": "dev",
                         "password": secrets["file_password"], "ear_key": ""}},
        "prod": {"server": {"id": 2, "url": "prod.quarn.test", "admin_account": "admin",
                            "admin_password": secrets["admin_password"],
                            "api_key": secrets["api_key"]},
                 "file": {"name": ABSENT_FILE, "path": DATABASES, "record_id": 17,
                          "account": "prod", "password": secrets["file_password"],
                          "ear_key": secrets["ear_key"]}},
        "migration": {"id": migration_id, "record_id": 9, "max_duration": 30,
                      "auto_delete_source": False,
                      "settings": {"ignore_accounts": False, "rebuild_indexes": False},
                      "post_script": {"enabled": False, "name": "", "params": "",
                                      "param_type": "None", "revert_on_failure": False}}}


def production_routes(secrets, migration_id, fresh_id):
    """migration_id names a migration made before the sweep (of an absent file); create
    gets a new id, so that no generated payload changes that one."""
    key = secrets["api_key"]
    json_headers = {"X-API-KEY": key, "Content-Type": "application/json"}
    headers = {"X-API-KEY": key}
    payload = production_payload(secrets, migration_id)
    hosted = {"username": "admin", "password": secrets["admin_password"],
              "file_name": ABSENT_FILE}
    step = "/migration/<migration_id>/"
    on_migration = {"migration_id": migration_id}
    guards = [401, 404, 415]

    def payload_step(name, statuses):
        return {"method": "POST", "pattern": step + name, "params": on_migration,
                "body": payload, "headers": json_headers, "statuses": statuses,
                "guard_statuses": guards, "api_key": key}

    def plain_step(method, name, statuses, **more):
        return {"method": method, "pattern": step + name, "params": on_migration,
                "headers": headers, "statuses": statuses, "guard_statuses": [401, 404],
                "api_key": key, **more}

    def hosted_step(name, body, statuses):
        return {"method": "POST", "pattern": "/" + name, "params": {}, "body": body,
                "headers": json_headers, "statuses": statuses, "guard_statuses": [401],
                "api_key": key}

    return [
        {"method": "GET", "pattern": "/ping", "params": {}, "statuses": [200]},
        {"method": "GET", "pattern": "/info", "params": {}, "statuses": [200, 400],
         "headers": headers, "api_key": key, "guard_statuses": [401]},
        {**payload_step("create", [201, 400]),
         "params": {"migration_id": fresh_id}, "body": production_payload(secrets, fresh_id)},
        plain_step("POST", "upload", [200, 400, 409, 413], upload=True),
        payload_step("close_source", [200, 400, 409, 500]),
        payload_step("move_source", [200, 400, 409, 500]),
        payload_step("move_target", [200, 400, 409, 500]),
        payload_step("run", [200, 202, 400, 409, 500]),
        plain_step("POST", "kill", [200, 400, 409, 500]),
        plain_step("GET", "status", [200, 400]),
        plain_step("GET", "log", [200, 400], text_reply=True),
        hosted_step("close_fmp12", hosted, [200, 400, 500]),
        hosted_step("open_fmp12", {**hosted, "ear_key": secrets["ear_key"]}, [200, 400, 500]),
        hosted_step("check_file_status", hosted, [200, 400, 500]),
    ]

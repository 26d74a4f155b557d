#!/usr/bin/env bash
# The steps of a migration on the production handler, driven from the dev host as a
# development handler drives them: over HTTPS through prod's nginx with a verified
# certificate and the API key. Create, upload (the clone, a large file, and every name the
# migration keeps for its own files refused), close source, move source, move target,
# status and log,
# and the hosted-file endpoints. After every case the production file is where the case
# leaves it — in service at its path, or as the source copy in the migration folder — with
# its content unchanged.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# The production file as developers name theirs: blanks, several dots and letters beyond
# ASCII, in the upload's form, the steps' messages and the server's tools.
E2E_PROD_FILE_NAME="Lager bestand.v2.1 Zürich.fmp12"
# shellcheck source=lib/prod_migration.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/prod_migration.sh"

readonly STEPS_MIGRATION_ID="6f1c2b8e-3d4a-4f5b-9c6d-7e8f9a0b1c2d"
readonly MASK="*********"

case_create_refusals_and_create() {
  send POST "/migration/$MIGRATION_ID/create" -H 'Content-Type: application/json' --data "$(payload)"
  expect_reply 401 '{"message":"Unauthorized"}' "create without the key"
  send POST "/migration/$MIGRATION_ID/create" -H "$(with_key)" -H 'Content-Type: text/plain' --data "$(payload)"
  assert_status 415 "create as text/plain"
  assert_eq 415 "$(json_get "$(body)" .code)" "code of the 415 body"
  assert_eq "Unsupported media type" "$(json_get "$(body)" .message)" "message of the 415 body"
  send_json POST "/migration/not-a-uuid/create" "$(payload)"
  expect_reply 400 '{"message":"not-a-uuid is not a valid uuid"}' "create with an id that is no uuid"
  send_json POST "/migration/$MIGRATION_ID/create" "$(payload | jq -c '.prod.file.path = "filelinux:/opt/../etc/"')"
  assert_status 400 "create with .. in the production folder"
  assert_contains "$(json_get "$(body)" .error)" "prod.file.path" "why the payload was refused"
  [[ ! -e "$FOLDER" ]] || fail "a refused create made the folder"

  send_json POST "/migration/$MIGRATION_ID/create" "$(payload)"
  expect_reply 201 '{"message":"Migration created."}' "create"
  assert_eq "700 ${HOST_QUARN_OWNER[prod]%:*}" "$(stat -c '%a %u' "$FOLDER")" "mode and owner of the migration folder"
  assert_eq "600" "$(stat -c '%a' "$FOLDER/$MIGRATION_ID.json")" "mode of the state file"
  assert_file_not_contains "$FOLDER/$MIGRATION_ID.json" "\"status\"" "state file before the run"
  expect_in_service "after create"
}

case_upload_the_clone_and_refuse_reserved_names() {
  local dir
  dir="$(mktemp -d "$(host_run_dir dev)/upload.XXXXXX")"
  printf 'the clone of the new version\n' >"$dir/clone"
  send POST "/migration/$MIGRATION_ID/upload" -F "file=@$dir/clone;filename=${PROD_STEM}_clone.fmp12;type=application/octet-stream"
  expect_reply 401 '{"message":"Unauthorized"}' "upload without the key"
  send POST "/migration/$MIGRATION_ID/upload" -H "$(with_key)" \
    -F "file=@$dir/clone;filename=${PROD_STEM}_clone.fmp12;type=application/octet-stream"
  expect_reply 200 '{"message":"File saved."}' "upload of the clone"
  assert_eq "$(sha_of "$dir/clone")" "$(sha_of "$FOLDER/${PROD_STEM}_clone.fmp12")" "content of the uploaded clone"
  assert_eq "600" "$(stat -c '%a' "$FOLDER/${PROD_STEM}_clone.fmp12")" "mode of the uploaded clone"

  local state_sha name
  state_sha="$(sha_of "$FOLDER/$MIGRATION_ID.json")"
  declare -A refusals=(
    ["$MIGRATION_ID.json"]="File name is reserved for the migration's own files"
    ["migration.log"]="File name is reserved for the migration's own files"
    ["${PROD_STEM}_source.fmp12"]="File name is reserved for the migration's own files"
    ["${PROD_STEM}_target.fmp12"]="File name is reserved for the migration's own files"
    ["$(tr a-z A-Z <<<"${PROD_STEM}_source.fmp12")"]="File name is reserved for the migration's own files"
    [".active.fmp12"]="File name not allowed"
    ["-v.fmp12"]="File name not allowed"
    ["notes.txt"]="File type not allowed"
    ["..fmp12"]="Path traversal not allowed"
  )
  for name in "${!refusals[@]}"; do
    send POST "/migration/$MIGRATION_ID/upload" -H "$(with_key)" \
      -F "file=@$dir/clone;filename=$name;type=application/octet-stream"
    expect_reply 400 "$(jq -nc --arg m "${refusals[$name]}" '{message: $m}')" "upload as $name"
  done
  send POST "/migration/$MIGRATION_ID/upload" -H "$(with_key)" -F "other=@$dir/clone"
  expect_reply 400 '{"message":"No file part"}' "upload without a file part"
  # Forms that are not whole, each after a file part has begun to arrive: the file part
  # cut off before the form's end, and a next part whose headers never end (refused once
  # past their bound, not held to the body's end).
  local disposition="Content-Disposition: form-data; name=\"file\"; filename=\"${PROD_STEM}_clone.fmp12\""
  printf -- '--b\r\n%s\r\n\r\nthe first half of the clone' "$disposition" >"$dir/cut_off"
  { printf -- '--b\r\n%s\r\n\r\na whole clone\r\n--b\r\nX-Padding: ' "$disposition" &&
    head -c $((1024 * 1024)) /dev/zero | tr '\0' a; } >"$dir/endless_headers"
  for name in cut_off endless_headers; do
    send POST "/migration/$MIGRATION_ID/upload" -H "$(with_key)" \
      -H 'Content-Type: multipart/form-data; boundary=b' --data-binary "@$dir/$name"
    assert_status 400 "upload of a form $name"
    assert_eq 400 "$(json_get "$(body)" .code)" "code of the 400 body of a form $name"
  done
  assert_eq "$(sha_of "$dir/clone")" "$(sha_of "$FOLDER/${PROD_STEM}_clone.fmp12")" "the clone after the forms not whole"
  assert_eq "$state_sha" "$(sha_of "$FOLDER/$MIGRATION_ID.json")" "state file after the refused uploads"
  [[ ! -e "$FOLDER/migration.log" && ! -e "$FOLDER/${PROD_STEM}_source.fmp12" && ! -e "$FOLDER/${PROD_STEM}_target.fmp12" ]] ||
    fail "a refused upload left a file: $(ls -a "$FOLDER")"
  assert_eq "" "$(find "$FOLDER" -name '*.tmp')" "partial files left in the folder"
  expect_in_service "after the uploads"
}

case_large_upload_is_streamed_to_disk() {
  local dir
  dir="$(mktemp -d "$(host_run_dir dev)/large.XXXXXX")"
  head -c $((600 * 1024 * 1024)) /dev/urandom >"$dir/large"
  send POST "/migration/$MIGRATION_ID/upload" -H "$(with_key)" \
    -F "file=@$dir/large;filename=${PROD_STEM}_clone.fmp12;type=application/octet-stream"
  expect_reply 200 '{"message":"File saved."}' "upload of 600 MiB"
  assert_eq "$(sha_of "$dir/large")" "$(sha_of "$FOLDER/${PROD_STEM}_clone.fmp12")" "content of the large upload"
  assert_eq "" "$(find "$FOLDER" -name '*.tmp')" "partial files left in the folder"
  rm -f "$dir/large"
  expect_in_service "after the large upload"
}

# The migration's folder is a file system of 16 MiB; the suite's margin is 1 MiB. An
# upload that would pass it is refused with 507: one of announced length before anything
# is written, one sent in chunks while it arrives, its partial file removed.
case_upload_keeps_the_free_space_margin() {
  use_migration "$(new_id)"
  migration_folder_on_small_fs 16m
  send_json POST "/migration/$MIGRATION_ID/create" "$(payload)"
  expect_reply 201 '{"message":"Migration created."}' "create on a small file system"
  local dir free_before
  dir="$(mktemp -d "$(host_run_dir dev)/margin.XXXXXX")"
  head -c $((16 * 1024 * 1024)) /dev/urandom >"$dir/large"
  free_before="$(stat -f -c '%a * %S' "$FOLDER")"
  local framing
  for framing in "Content-Length" "Transfer-Encoding: chunked"; do
    local -a header=()
    [[ "$framing" == Content-Length ]] || header=(-H "$framing")
    send POST "/migration/$MIGRATION_ID/upload" -H "$(with_key)" "${header[@]}" \
      -F "file=@$dir/large;filename=Invoices_clone.fmp12;type=application/octet-stream"
    assert_status 507 "a 16 MiB upload ($framing) on 16 MiB with a margin of 1 MiB"
    assert_contains "$(json_get "$(body)" .message)" "Not enough disk space for the upload: " "why the upload ($framing) was refused"
    assert_eq "" "$(find "$FOLDER" -name '*.tmp')" "partial files left after the refused upload ($framing)"
    [[ ! -e "$FOLDER/Invoices_clone.fmp12" ]] || fail "a refused upload ($framing) left the clone"
    assert_eq "$((free_before))" "$(($(stat -f -c '%a * %S' "$FOLDER")))" "free space after the refused upload ($framing)"
  done
  head -c $((4 * 1024 * 1024)) /dev/urandom >"$dir/clone"
  send POST "/migration/$MIGRATION_ID/upload" -H "$(with_key)" -H "Transfer-Encoding: chunked" \
    -F "file=@$dir/clone;filename=Invoices_clone.fmp12;type=application/octet-stream"
  expect_reply 200 '{"message":"File saved."}' "a 4 MiB upload in chunks within the margin"
  assert_eq "$(sha_of "$dir/clone")" "$(sha_of "$FOLDER/Invoices_clone.fmp12")" "content of the upload within the margin"
  rm -rf "$dir"
  lift_disk_shortage
  host_exec prod rmdir "$(migration_folder_in_host)"
  expect_in_service "after the uploads on a small file system"
  use_migration "$STEPS_MIGRATION_ID"
}

# end_migration ID STATUS DAYS: the migration's state says STATUS and last changed DAYS ago.
end_migration() {
  local state
  state="$(host_path prod "$QUARN_HOME_IN_HOST/migrations/$1/$1.json")"
  jq --argjson s "$2" '.migration.status = $s' "$state" >"$state.new"
  cat "$state.new" >"$state" # keeps the file's owner and mode
  rm -f "$state.new"
  touch -d "$3 days ago" "$state"
}

# Ended migrations' folders go 14 days (the default) after their end, when a migration is
# created and when a worker starts; never one that holds the production file's only copy.
case_ended_migrations_are_removed_after_their_retention() {
  local gone kept recent id
  gone="$(new_id)" kept="$(new_id)" recent="$(new_id)"
  for id in "$gone" "$kept" "$recent"; do
    use_migration "$id"
    send_json POST "/migration/$id/create" "$(payload)"
    expect_reply 201 '{"message":"Migration created."}' "create $id"
  done
  local copy
  copy="$(host_path prod "$QUARN_HOME_IN_HOST/migrations/$kept/Invoices_source.fmp12")"
  printf 'the only copy of a production version\n' >"$copy"
  chown "${HOST_QUARN_OWNER[prod]}" "$copy"
  end_migration "$gone" 73 15
  end_migration "$kept" 72 15
  end_migration "$recent" 90 13
  use_migration "$(new_id)"
  send_json POST "/migration/$MIGRATION_ID/create" "$(payload)"
  expect_reply 201 '{"message":"Migration created."}' "the create that sweeps"
  local migrations
  migrations="$(host_path prod "$QUARN_HOME_IN_HOST/migrations")"
  [[ ! -e "$migrations/$gone" ]] || fail "a migration ended 15 days ago was kept"
  assert_eq "the only copy of a production version" "$(cat "$copy")" "the only copy in an ended migration's folder"
  [[ -d "$migrations/$recent" ]] || fail "a migration ended 13 days ago was removed"
  assert_eq "" "$(find "$migrations" -maxdepth 1 -name '.removing-*')" "folders left half removed"

  # A new worker sweeps too.
  end_migration "$recent" 90 15
  local worker
  worker="$(host_worker_pids prod | head -n 1)"
  host_exec prod kill -KILL "$worker"
  wait_for "a new worker" 10 host_workers_replaced prod "$worker"
  wait_for "the sweep of a new worker" 10 test ! -e "$migrations/$recent"
  [[ -e "$copy" ]] || fail "a new worker's sweep removed the only copy"
  rm -rf "${migrations:?}/$kept" "${migrations:?}/$MIGRATION_ID"
  use_migration "$STEPS_MIGRATION_ID"
}

case_close_source() {
  assert_eq Normal "$(hosted_status)" "hosted status before closing"
  host_sim prod ctl post faults/clients "$(jq -nc --arg f "$PROD_FILE" '{file: $f, count: 2}')" >/dev/null
  send_json POST "/migration/$MIGRATION_ID/close_source" "$(payload)"
  expect_message 500 "$PROD_FILE is still in use by 2 client(s)" "close source while in use"
  assert_eq Normal "$(hosted_status)" "hosted status of the file in use"
  host_sim prod ctl post faults/clients "$(jq -nc --arg f "$PROD_FILE" '{file: $f, count: 0}')" >/dev/null
  send_json POST "/migration/$MIGRATION_ID/close_source" "$(payload)"
  expect_message 200 "$PROD_FILE was closed properly" "close source"
  assert_eq Closed "$(hosted_status)" "hosted status after closing"
  expect_in_service "after close source"
}

case_move_source_needs_a_closed_file_and_never_replaces_a_copy() {
  fmsadmin_on_prod open "$PROD_FILE" -y >/dev/null
  send_json POST "/migration/$MIGRATION_ID/move_source" "$(payload)"
  assert_status 500 "move source of an open file"
  assert_contains "$(json_get "$(body)" .message)" "close it before it is moved" "why the open file stayed"
  expect_in_service "after the refused move of an open file"

  fmsadmin_on_prod close "$PROD_FILE" -y >/dev/null
  send_json POST "/migration/$MIGRATION_ID/move_source" "$(payload)"
  expect_reply 200 "$(jq -nc --arg m "$DATABASES/$PROD_FILE was moved to $QUARN_HOME_IN_HOST/migrations/$MIGRATION_ID/${PROD_STEM}_source.fmp12 properly" '{message: $m}')" "move source"
  expect_source_copy "after move source"

  # A file put at the production path meanwhile is never moved over the copy.
  printf 'another file\n' >"$PRODUCTION"
  chown "$FMSERVER_UID:$FMSADMIN_GID" "$PRODUCTION"
  send_json POST "/migration/$MIGRATION_ID/move_source" "$(payload)"
  assert_status 500 "move source over an existing copy"
  assert_contains "$(json_get "$(body)" .message)" "is never replaced" "why the copy stayed"
  assert_eq "another file" "$(cat "$PRODUCTION")" "the file at the production path"
  assert_eq "$ORIGINAL_DATA" "$(data_of "$FOLDER/${PROD_STEM}_source.fmp12")" "the source copy"
  rm -f "$PRODUCTION"
  expect_source_copy "after the refused move over the copy"

  send_json POST "/migration/$MIGRATION_ID/create" "$(payload)"
  assert_status 400 "create again while the folder holds the only copy"
  assert_contains "$(json_get "$(body)" .error)" "holds the only copy of the production file" "why create was refused"
  expect_source_copy "after the refused create"
}

case_status_shows_no_secret() {
  send GET "/migration/$MIGRATION_ID/status" -H "$(with_key)" -H 'Content-Type: application/json'
  assert_status 200 "status"
  assert_eq "$MIGRATION_ID" "$(json_get "$(body)" .migration.id)" "migration id in the status"
  local path
  for path in .prod.server.admin_password .prod.server.api_key .prod.file.password .dev.file.password; do
    assert_eq "$MASK" "$(json_get "$(body)" "$path")" "$path in the status"
  done
  local secret
  for secret in "$ADMIN_PASSWORD" "$API_KEY" "$FILE_PASSWORD" "$DEV_PASSWORD"; do
    assert_file_not_contains "$RESP_BODY" "$secret" "status reply"
  done
  send GET "/migration/0f8fad5b-d9cb-469f-a165-70867728950e/status" -H "$(with_key)"
  expect_reply 400 '{"error":"Migration has not been created"}' "status of a migration never created"
  send GET "/migration/0f8fad5b-d9cb-469f-a165-70867728950e/status"
  expect_reply 401 '{"message":"Unauthorized"}' "status without the key"
  expect_source_copy "after the status reads"
}

case_log_is_plain_text() {
  send GET "/migration/$MIGRATION_ID/log" -H "$(with_key)"
  assert_status 400 "log before the run"
  assert_contains "$RESP_TYPE" "text/plain" "content type of the log error"
  assert_contains "$(body)" "migration.log" "the log error"
  printf 'Source: Invoices_source.fmp12\n== Summary ==\nEnd: done\n' >"$FOLDER/migration.log"
  chown "${HOST_QUARN_OWNER[prod]}" "$FOLDER/migration.log"
  send GET "/migration/$MIGRATION_ID/log" -H "$(with_key)"
  assert_status 200 "log"
  assert_contains "$RESP_TYPE" "text/plain" "content type of the log"
  assert_eq "$(printf 'Source: Invoices_source.fmp12\n== Summary ==\nEnd: done')" "$(body)" "the log"
  # A byte range through nginx: exactly the bytes the whole log has there; past the end,
  # nothing; several ranges are not done (the whole log).
  local headers="$E2E_TMP/log-range-headers"
  send GET "/migration/$MIGRATION_ID/log" -H "$(with_key)" -H "Range: bytes=30-" -D "$headers"
  assert_status 206 "log from byte 30"
  assert_eq "$(printf '== Summary ==\nEnd: done')" "$(body)" "the log from byte 30"
  assert_contains "$(tr -d '\r' <"$headers")" "Content-Range: bytes 30-53/54" "the part's Content-Range"
  send GET "/migration/$MIGRATION_ID/log" -H "$(with_key)" -H "Range: bytes=54-" -D "$headers"
  assert_status 416 "log from its end"
  assert_contains "$(tr -d '\r' <"$headers")" "Content-Range: bytes */54" "the size of the log"
  send GET "/migration/$MIGRATION_ID/log" -H "$(with_key)" -H "Range: bytes=0-5,30-35"
  assert_status 200 "log with two ranges"
  assert_eq "$(printf 'Source: Invoices_source.fmp12\n== Summary ==\nEnd: done')" "$(body)" "the log for two ranges"
  expect_source_copy "after the log reads"
}

case_hosted_file_endpoints() {
  # The file back in service, as a revert leaves it, before the file endpoints act on it.
  mv "$FOLDER/${PROD_STEM}_source.fmp12" "$PRODUCTION"
  local file
  file="$(jq -nc --arg pw "$ADMIN_PASSWORD" --arg name "$PROD_FILE" '{username: "admin", password: $pw, file_name: $name}')"
  send POST /open_fmp12 -H "$(with_key)" -H 'Content-Type: application/json; charset=utf-8' --data "$file"
  expect_reply 400 '{"message":"Content-Type must be application/json"}' "open with a charset"
  send_json POST /open_fmp12 "$file"
  expect_reply 200 '{"message":"FMP12 opened successfully"}' "open"
  send_json POST /check_file_status "$file"
  expect_reply 200 '{"status":"normal"}' "status of the open file"
  send_json POST /close_fmp12 "$file"
  expect_reply 200 '{"message":"FMP12 closed successfully"}' "close"
  send_json POST /check_file_status "$file"
  expect_reply 200 '{"status":"closed"}' "status of the closed file"
  send_json POST /open_fmp12 "$(jq -c '.password = "wrong"' <<<"$file")"
  assert_status 500 "open with a wrong password"
  send_json POST /open_fmp12 "$file"
  expect_reply 200 '{"message":"FMP12 opened successfully"}' "open again"
  expect_in_service "after the file endpoints"
}

case_move_target_never_over_a_file() {
  local target="$FOLDER/${PROD_STEM}_target.fmp12"
  printf 'the migrated file\n' >"$target"
  chown "${HOST_QUARN_OWNER[prod]}" "$target"
  printf 'another file\n' >"$PRODUCTION"
  chown "$FMSERVER_UID:$FMSADMIN_GID" "$PRODUCTION"
  send_json POST "/migration/$MIGRATION_ID/move_target" "$(payload)"
  expect_reply 409 "$(jq -nc --arg m "$DATABASES/$PROD_FILE holds a file; $QUARN_HOME_IN_HOST/migrations/$MIGRATION_ID/${PROD_STEM}_target.fmp12 is never moved over it." '{message: $m}')" "move target over a file"
  assert_eq "another file" "$(cat "$PRODUCTION")" "the file at the production path"
  rm -f "$PRODUCTION"

  send_json POST "/migration/$MIGRATION_ID/move_target" "$(payload)"
  expect_reply 200 "$(jq -nc --arg m "$QUARN_HOME_IN_HOST/migrations/$MIGRATION_ID/${PROD_STEM}_target.fmp12 was moved to $DATABASES/$PROD_FILE properly" '{message: $m}')" "move target"
  assert_eq "the migrated file" "$(cat "$PRODUCTION")" "the moved target"
  [[ ! -e "$target" ]] || fail "the target stayed in the folder"
  rm -f "$PRODUCTION"
  expect_source_copy "after move target"
}

case_no_secret_in_the_logs() {
  host_assert_no_secrets prod "$API_KEY" "$ADMIN_PASSWORD" "$FILE_PASSWORD" "$DEV_PASSWORD"
}

prod_migration_up
use_migration "$STEPS_MIGRATION_ID"

run_case "create: refusals before anything is made, then the folder and state file" case_create_refusals_and_create
run_case "upload: the clone saved private, every reserved or unsafe name refused" case_upload_the_clone_and_refuse_reserved_names
run_case "upload: 600 MiB streamed to disk whole" case_large_upload_is_streamed_to_disk
run_case "upload: never past the free-space margin, announced or in chunks" case_upload_keeps_the_free_space_margin
run_case "ended migrations' folders go after their retention, never an only copy" case_ended_migrations_are_removed_after_their_retention
run_case "close source closes the hosted file" case_close_source
run_case "move source: only a closed file, never over a copy" case_move_source_needs_a_closed_file_and_never_replaces_a_copy
run_case "move target: never over a file at the production path" case_move_target_never_over_a_file
run_case "status: the state with every secret masked, guarded" case_status_shows_no_secret
run_case "log: plain text, an error before the run" case_log_is_plain_text
run_case "open, close and status of a hosted file for a development handler" case_hosted_file_endpoints
run_case "no secret in the logs" case_no_secret_in_the_logs
finish_cases

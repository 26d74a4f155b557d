#!/usr/bin/python3
"""Checks of the contract checker against the real descriptions (docs/openapi): replies that
break them are caught, replies that keep them pass, and a route table that differs from
them is named route by route."""

import contextlib
import io
import json
import pathlib
import stat
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(pathlib.Path(__file__).parent))
import openapi_contract  # noqa: E402

OPENAPI = pathlib.Path(__file__).resolve().parents[2] / "docs" / "openapi"
DEV = "/quarn/api/v1/dev"
PROD = "/quarn/api/v1/prod"
ACCEPTED = {"operation_id": "0b6f4c1e-8f0a-4d4e-9a51-2f3c8e7d6a10", "message": "Operation initiated."}


def frame(status, message):
    return {"code": status, "message": message, "hint": "why"}


def reply(method, path, status, body, content_type="application/json"):
    text = body if isinstance(body, str) else json.dumps(body)
    return {"method": method, "path": path, "status": status, "content_type": content_type,
            "body": text}


class RepliesTest(unittest.TestCase):
    checker = openapi_contract.ReplyChecker(OPENAPI)

    def test_replies_that_keep_the_description_pass(self):
        cases = [
            reply("GET", f"{DEV}/ping", 200, {"message": "pong"}),
            reply("HEAD", f"{PROD}/ping", 200, {"message": "pong"}),
            reply("POST", f"{DEV}/projects", 200, ACCEPTED),
            reply("POST", f"{DEV}/files/12/status", 400, {"error": "'server'"}),
            reply("GET", f"{DEV}/projects", 405, frame(405, "Method not allowed")),
            reply("GET", "/nothing", 404, frame(404, "Resource not found")),
            reply("GET", f"{DEV}/nothing%2Fmore", 404, frame(404, "Resource not found")),
            # the development handler does not serve the production group
            reply("GET", f"{PROD}/ping", 404, frame(404, "Resource not found")),
            reply("GET", f"{PROD}/info", 401, {"message": "Unauthorized"}),
            reply("GET", f"{PROD}/migration/abc/log", 200, "== Summary ==\n", "text/plain; charset=utf-8"),
            reply("GET", f"{PROD}/migration/abc/log", 400, {"error": "Migration has not been created"}),
            reply("POST", f"{PROD}/migration/abc/close_source", 415,
                  frame(415, "Unsupported media type")),
            reply("POST", f"{PROD}/check_file_status", 200, {"status": "closed"}),
            reply("GET", "/" + "a" * 5000, 414, frame(414, "URI too long")),
            reply("GET", f"{DEV}/ping", 400, frame(400, "Bad request")),
            # a kill sent to the development handler: not its route
            reply("POST", f"{PROD}/migration/abc/kill", 404, frame(404, "Resource not found")),
            reply("POST", f"{PROD}/migration/abc/kill", 404, {"message": "Migration not found"}),
        ]
        for case in cases:
            with self.subTest(method=case["method"], path=case["path"][:60], status=case["status"]):
                self.checker.check(case)

    def test_replies_that_break_the_description_fail(self):
        cases = [
            reply("GET", f"{DEV}/ping", 200, {"message": "pang"}),
            reply("GET", f"{DEV}/ping", 200, {"message": "pong", "extra": 1}),
            reply("POST", f"{DEV}/projects", 201, ACCEPTED),
            reply("POST", f"{DEV}/projects", 200, {"operation_id": "7", "message": "Done"}),
            reply("POST", f"{DEV}/projects", 200, {**ACCEPTED, "operation_id": "7"}),
            reply("POST", f"{DEV}/files/12/status", 400, {"message": "'server'"}),
            reply("GET", f"{DEV}/projects", 405, {"error": "no"}),
            reply("GET", f"{DEV}/projects", 404, frame(404, "Resource not found")),
            reply("GET", "/nothing", 200, {"message": "pong"}),
            reply("GET", f"{PROD}/info", 401, {"message": "Forbidden"}),
            reply("GET", f"{PROD}/migration/abc/log", 200, "text", "application/octet-stream"),
            reply("POST", f"{PROD}/migration/abc/close_source", 415, {"error": "type"}),
            reply("POST", f"{PROD}/check_file_status", 200, {"status": 3}),
            reply("GET", f"{DEV}/ping", 200, "not json"),
            reply("GET", f"{DEV}/ping", 400, {"error": "bad"}),
            reply("GET", f"{DEV}/ping", 400, frame(404, "Resource not found")),
            reply("POST", f"{PROD}/migration/abc/kill", 404, {"message": "Not here"}),
        ]
        for case in cases:
            with self.subTest(method=case["method"], path=case["path"], status=case["status"]):
                with self.assertRaises(openapi_contract.ContractBroken):
                    self.checker.check(case)


class RoutesTest(unittest.TestCase):
    def described(self, role):
        description, prefix = openapi_contract.Descriptions(OPENAPI).role(role)
        return sorted(openapi_contract.described_routes(description, prefix))

    def check(self, role, lines):
        with tempfile.TemporaryDirectory() as folder:
            table = pathlib.Path(folder) / "route-table"
            printed = "".join(line + "\n" for line in lines)
            table.write_text(f"#!/bin/sh\ncat <<'EOF'\n{printed}EOF\n")
            table.chmod(table.stat().st_mode | stat.S_IXUSR)
            args = type("Args", (), {"role": role, "route_table": str(table), "openapi": OPENAPI})
            output = io.StringIO()
            with contextlib.redirect_stdout(output):
                result = openapi_contract.check_routes(args)
            return result, output.getvalue()

    def table_of(self, role):
        return [f"{method} {path.replace('{', '<').replace('}', '>')}"
                for method, path in self.described(role)]

    def test_the_same_routes_pass(self):
        for role in ("dev", "prod"):
            with self.subTest(role=role):
                self.assertEqual(self.check(role, self.table_of(role))[0], 0)

    def test_each_difference_is_named(self):
        table = self.table_of("prod")
        dropped = table.pop()
        table.append(f"PUT {PROD}/migration/<migration_id>/pause")
        table.append(f"GET {PROD}/info/<what>")
        result, output = self.check("prod", table)
        self.assertEqual(result, 1)
        dropped_path = dropped.replace("<", "{").replace(">", "}")
        self.assertIn(f"{dropped_path} is described but not served", output)
        self.assertIn(f"PUT {PROD}/migration/{{migration_id}}/pause is served but not described", output)
        self.assertIn(f"GET {PROD}/info/{{what}} is served but not described", output)

    def test_a_route_of_the_other_prefix_is_a_difference(self):
        table = self.table_of("dev")
        table[0] = table[0].replace(DEV, PROD)
        self.assertEqual(self.check("dev", table)[0], 1)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""The contract between the handler and its OpenAPI descriptions (docs/openapi).

  openapi_contract.py routes --role dev|prod --route-table BIN --openapi DIR
      The routes the service mounts (printed by BIN) and the operations the role's
      description has are the same set; names what is missing on either side.

  openapi_contract.py replies --openapi DIR --replies FOLDER
      Every reply the end-to-end suites recorded (one JSON file each: method, path,
      status, content_type, body) validates against the schema its route and status are
      described with. A path no route has counts against the frame's 404, a known path
      with another method against the frame's 405.

Exits 1 when the contract is broken, 2 on wrong use.
"""

import argparse
import json
import pathlib
import re
import subprocess
import sys
import urllib.parse

import jsonschema
import yaml

ROLE_FILES = {"dev": "development.yaml", "prod": "production.yaml"}
METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")
# The frame's own replies, as common.yaml names them.
FRAME_REPLIES = {400: "BadRequest", 404: "NotFound", 405: "MethodNotAllowed", 414: "UriTooLong"}
MAX_PATH_LENGTH = 4096


class ContractBroken(Exception):
    """A reply that its description does not allow."""


class Descriptions:
    """The YAML files of a folder, with every $ref (also across files) resolved."""

    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        self._files = {}

    def document(self, name):
        if name not in self._files:
            self._files[name] = yaml.safe_load((self.folder / name).read_text())
        return self._files[name]

    def resolve(self, node, file_name, seen=()):
        if isinstance(node, list):
            return [self.resolve(item, file_name, seen) for item in node]
        if not isinstance(node, dict):
            return node
        if "$ref" in node:
            target_file, _, pointer = node["$ref"].partition("#")
            target_file = target_file or file_name
            key = (target_file, pointer)
            if key in seen:
                raise ValueError(f"$ref cycle at {node['$ref']} in {file_name}")
            target = self.document(target_file)
            for part in filter(None, pointer.split("/")):
                target = target[part.replace("~1", "/").replace("~0", "~")]
            return self.resolve(target, target_file, seen + (key,))
        return {key: self.resolve(value, file_name, seen) for key, value in node.items()}

    def role(self, role):
        """The resolved description of a role and its URL prefix."""
        name = ROLE_FILES[role]
        description = self.resolve(self.document(name), name)
        return description, description["servers"][0]["url"].rstrip("/")

    def frame_reply(self, status):
        return self.resolve(
            {"$ref": f"common.yaml#/components/responses/{FRAME_REPLIES[status]}"}, "common.yaml"
        )


def described_routes(description, prefix):
    """{("GET", "/prefix/files/{id}"): operation} of a resolved description."""
    routes = {}
    for path, item in description.get("paths", {}).items():
        for method in METHODS:
            if method in item:
                routes[(method.upper(), prefix + path)] = item[method]
    return routes


def mounted_routes(route_table, role):
    """The routes the service mounts, path parameters written {name} as OpenAPI does."""
    printed = subprocess.run([route_table, role], check=True, capture_output=True, text=True)
    routes = set()
    for line in printed.stdout.splitlines():
        method, pattern = line.split(" ", 1)
        routes.add((method, re.sub(r"<([^<>/]+)>", r"{\1}", pattern)))
    return routes


def check_routes(args):
    description, prefix = Descriptions(args.openapi).role(args.role)
    described = set(described_routes(description, prefix))
    mounted = mounted_routes(args.route_table, args.role)
    missing = sorted(mounted - described)
    extra = sorted(described - mounted)
    for method, path in missing:
        print(f"{args.role}: {method} {path} is served but not described")
    for method, path in extra:
        print(f"{args.role}: {method} {path} is described but not served")
    if missing or extra:
        return 1
    print(f"{args.role}: the {len(mounted)} routes served are the {len(described)} described")
    return 0


def pattern_regex(path):
    """A path template's regular expression: a parameter is one non-empty segment."""
    parts = re.split(r"(\{[^{}/]+\})", path)
    return re.compile(
        "".join("[^/]+" if part.startswith("{") else re.escape(part) for part in parts) + "$"
    )


class ReplyChecker:
    """Finds the described reply of a recorded one and validates its body."""

    def __init__(self, folder):
        self.descriptions = Descriptions(folder)
        self.roles = []
        for role in ROLE_FILES:
            description, prefix = self.descriptions.role(role)
            routes = [
                (method, pattern_regex(path), path, operation)
                for (method, path), operation in described_routes(description, prefix).items()
            ]
            self.roles.append((prefix, routes))
        self.seen = {}

    def described_replies(self, method, path, status):
        """[(what the reply is checked as, its response object)], the route's own first."""
        if len(path) > MAX_PATH_LENGTH:
            return [("frame 414", self.descriptions.frame_reply(414))]
        wanted = "GET" if method == "HEAD" else method
        same_path = []
        for prefix, routes in self.roles:
            if path.startswith(prefix + "/"):
                same_path = [route for route in routes if route[1].match(path)]
        operation = next((route for route in same_path if route[0] == wanted), None)
        if operation is None:
            frame_status = 405 if same_path else 404
            if status != frame_status:
                raise ContractBroken(f"status {status} where the frame answers {frame_status}")
            return [(f"frame {frame_status}", self.descriptions.frame_reply(frame_status))]
        name = f"{operation[0]} {operation[2]}"
        described = []
        if str(status) in operation[3].get("responses", {}):
            described.append((name, operation[3]["responses"][str(status)]))
        # A request the frame cannot parse is refused whatever its route; and a role does
        # not serve the other role's group, where every path is unknown.
        if status in (400, 404):
            described.append((f"frame {status} ({name})", self.descriptions.frame_reply(status)))
        if not described:
            raise ContractBroken(f"status {status} is not described for {name}")
        return described

    def check(self, reply):
        """Passes when the reply keeps one of the descriptions that apply to it."""
        path = urllib.parse.unquote(reply["path"].split("?", 1)[0])
        status = reply["status"]
        failures = []
        for name, response in self.described_replies(reply["method"], path, status):
            try:
                self.check_content(reply, f"{name} {status}", response)
            except ContractBroken as failure:
                failures.append(failure)
                continue
            self.seen[(name, status)] = self.seen.get((name, status), 0) + 1
            return
        raise failures[0]

    @staticmethod
    def check_content(reply, name, response):
        content = response.get("content")
        if not content:
            if reply["body"]:
                raise ContractBroken(f"{name} is described without a body")
            return
        media_type = reply.get("content_type", "").split(";")[0].strip().lower()
        if not media_type and len(content) == 1:  # a helper that does not capture it
            media_type = next(iter(content))
        if media_type not in content:
            raise ContractBroken(f"{name}: content type {media_type!r} is not described")
        body = reply["body"]
        try:
            if media_type == "application/json":
                body = json.loads(body)
            validator = jsonschema.Draft202012Validator(
                content[media_type].get("schema", {}),
                format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER,
            )
            validator.validate(body)
        except json.JSONDecodeError as error:
            raise ContractBroken(f"{name}: the body is not JSON ({error})") from error
        except jsonschema.ValidationError as error:
            raise ContractBroken(f"{name}: {error.message}") from error


def check_replies(args):
    checker = ReplyChecker(args.openapi)
    files = sorted(pathlib.Path(args.replies).glob("*.json"))
    if not files:
        print(f"no replies recorded in {args.replies}")
        return 1
    failures = 0
    for file in files:
        reply = json.loads(file.read_text())
        try:
            checker.check(reply)
        except ContractBroken as error:
            failures += 1
            print(
                f"FAIL {reply.get('suite', '?')}: {reply['method']} {reply['path']} "
                f"-> {reply['status']}: {error}\n     body: {reply['body'][:300]!r} ({file.name})"
            )
    for (name, status), count in sorted(checker.seen.items()):
        print(f"  {count:5d}  {status} {name}")
    print(f"{len(files)} replies, {len(files) - failures} valid, {failures} not")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    routes = commands.add_parser("routes")
    routes.add_argument("--role", choices=ROLE_FILES, required=True)
    routes.add_argument("--route-table", required=True)
    routes.add_argument("--openapi", required=True)
    replies = commands.add_parser("replies")
    replies.add_argument("--openapi", required=True)
    replies.add_argument("--replies", required=True)
    args = parser.parse_args()
    return check_routes(args) if args.command == "routes" else check_replies(args)


if __name__ == "__main__":
    sys.exit(main())
